/*
 * Fits volumes to a symbol's step and limits, and picks filling modes from its flag bits. The two
 * volume functions differ in direction: adjust_volume goes to the nearest step and may raise a
 * small quantity to the minimum, while volume_not_above only rounds down.
 */
#include "brokers/mt5/volume_rules.h"

#include <algorithm>
#include <cmath>

namespace tandrel::brokers::mt5 {

namespace {

double round2(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

double adjust_volume(double quantity, const ::tandrel::mt5::SymbolInfo& symbol) {
    double volume = quantity;
    if (symbol.volume_step > 0) volume = std::nearbyint(quantity / symbol.volume_step) * symbol.volume_step;
    volume = std::max(volume, symbol.volume_min);
    if (symbol.volume_max > 0) volume = std::min(volume, symbol.volume_max);
    return round2(volume);
}

double volume_not_above(double cap, const ::tandrel::mt5::SymbolInfo& symbol) {
    if (cap <= 0) return 0.0;
    double volume = cap;
    if (symbol.volume_step > 0) {
        // The small addition absorbs division error: 0.3 / 0.1 comes out just under 3, and a bare
        // floor would lose a whole step.
        volume = std::floor(cap / symbol.volume_step + 1e-9) * symbol.volume_step;
    }
    if (symbol.volume_max > 0) volume = std::min(volume, symbol.volume_max);
    // Same guard for the cut to two decimals: 0.29 * 100 falls just below 29.
    volume = std::floor(volume * 100.0 + 1e-6) / 100.0;
    return volume > cap + 1e-9 ? 0.0 : volume;
}

int filling_from_flags(int flags) {
    if (flags & 1) return kFillingFok;
    if (flags & 2) return kFillingIoc;
    return kFillingReturn;
}

std::string filling_name(int mode) {
    switch (mode) {
        case kFillingFok: return "FOK";
        case kFillingIoc: return "IOC";
        case kFillingReturn: return "RETURN";
        case kFillingBoc: return "BOC";
        default: return "UNKNOWN";
    }
}

std::vector<int> filling_alternatives(int flags, int refused) {
    std::vector<int> out;
    if ((flags & 1) && refused != kFillingFok) out.push_back(kFillingFok);
    if ((flags & 2) && refused != kFillingIoc) out.push_back(kFillingIoc);
    if (refused != kFillingReturn) out.push_back(kFillingReturn);
    return out;
}

}  // namespace tandrel::brokers::mt5
