#include "brokers/ibkr/price_ticks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

namespace {


bool usable_price(double v) { return std::isfinite(v) && v != tws::kUnsetDouble && v > 0.0; }

// A tick as a whole number of units of 10^-decimals (0.05 -> 5 of 10^-2), so a rounded price
// is built by one division and reads back as the decimal it stands for (190.12, not
// 190.12000000000001).
struct DecimalTick {
    double units = 1.0;
    double scale = 1.0;
};

DecimalTick decimal_tick(double tick) {
    double scale = 1.0;
    for (int decimals = 0; decimals <= 10; ++decimals, scale *= 10.0) {
        const double units = tick * scale;
        if (std::fabs(units - std::round(units)) < 1e-9 * std::max(1.0, units)) return {std::round(units), scale};
    }
    return {tick * scale / 10.0, scale / 10.0};
}

std::mutex& ticks_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, double>& ticks() {
    static std::map<std::string, double> table;
    return table;
}

struct Moved {
    const char* field;
    double from;
    double to;
};

void align(double& price, std::optional<double> min_tick, TickRounding direction, const char* field,
           std::vector<Moved>& moved, double& tick_used) {
    if (!usable_price(price)) return;
    const double tick = tick_for(price, min_tick);
    const double rounded = round_to_tick(price, tick, direction);
    if (rounded != price) {
        moved.push_back({field, price, rounded});
        tick_used = tick;
    }
    price = rounded;
}

}  // namespace

double tick_for(double price, std::optional<double> min_tick) {
    const double known = (min_tick && usable_price(*min_tick)) ? *min_tick : kDefaultTick;
    return price < 1.0 ? std::min(known, kSubDollarTick) : known;
}

double round_to_tick(double price, double tick, TickRounding direction) {
    if (!usable_price(price) || !usable_price(tick)) return price;
    const double steps = price / tick;
    const double nearest = std::round(steps);
    if (std::fabs(steps - nearest) < 1e-6) return price;
    double whole = direction == TickRounding::down ? std::floor(steps) : std::ceil(steps);
    if (whole < 1.0) whole = 1.0;
    const DecimalTick d = decimal_tick(tick);
    return whole * d.units / d.scale;
}

void align_order_prices(tws::Order& order, const std::string& symbol, std::optional<double> min_tick) {
    const bool buy = order.action == "BUY";
    const TickRounding limit_way = buy ? TickRounding::down : TickRounding::up;
    const TickRounding stop_way = buy ? TickRounding::up : TickRounding::down;
    const bool trailing = order.orderType.rfind("TRAIL", 0) == 0;
    std::vector<Moved> moved;
    double tick_used = 0.0;
    align(order.lmtPrice, min_tick, limit_way, "lmtPrice", moved, tick_used);
    if (trailing) {
        // The trailing amount is a distance in price units, held to the same increments.
        align(order.auxPrice, min_tick, TickRounding::up, "auxPrice", moved, tick_used);
        align(order.trailStopPrice, min_tick, stop_way, "trailStopPrice", moved, tick_used);
    } else {
        align(order.auxPrice, min_tick, stop_way, "auxPrice", moved, tick_used);
    }
    if (moved.empty()) return;
    std::string what;
    for (const auto& m : moved) {
        if (!what.empty()) what += ", ";
        what += fmt::format("{} {} -> {}", m.field, m.from, m.to);
    }
    log()->info("[IBKR] Precio de la orden {} {} {} ajustado al tick {}: {}", order.action, order.orderType, symbol,
                tick_used, what);
}

void remember_min_tick(const std::string& symbol, double min_tick) {
    if (symbol.empty() || !usable_price(min_tick)) return;
    std::lock_guard lock(ticks_mutex());
    ticks()[symbol] = min_tick;
}

std::optional<double> known_min_tick(const std::string& symbol) {
    std::lock_guard lock(ticks_mutex());
    const auto it = ticks().find(symbol);
    if (it == ticks().end()) return std::nullopt;
    return it->second;
}

}  // namespace tandrel::brokers::ibkr
