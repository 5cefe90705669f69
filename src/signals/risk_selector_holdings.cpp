/*
 * Stateless scans of a positions list that give a symbol's price, its net holding in one
 * direction, and whether it is held.
 */
#include "signals/risk_selector_holdings.h"

#include <algorithm>
#include <cmath>

namespace tandrel::signals {

std::optional<double> current_price(const std::optional<std::vector<model::Position>>& held, const std::string& symbol) {
    if (!held) return std::nullopt;
    for (const model::Position& p : *held) {
        if (p.symbol == symbol && p.current_price > 0.0) return p.current_price;
    }
    return std::nullopt;
}

double held_in_direction(const std::vector<model::Position>& held, const std::string& symbol, bool is_long) {
    double net = 0.0;
    for (const model::Position& p : held) {
        // Entries are netted before the direction is applied: +10 and -4 give 6 for a long and 0
        // for a short. A non-finite quantity is skipped, since one NaN would spoil the sum.
        if (p.symbol == symbol && std::isfinite(p.quantity)) net += p.quantity;
    }
    return std::max(0.0, is_long ? net : -net);
}

bool account_holds(const std::vector<model::Position>& held, const std::string& symbol) {
    return std::any_of(held.begin(), held.end(),
                       [&](const model::Position& p) { return p.symbol == symbol && p.quantity != 0.0; });
}

}  // namespace tandrel::signals
