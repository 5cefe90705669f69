// The market: seeded price steps for every symbol that ticks, pending orders that trigger as
// prices cross them, and bars that end at the current price.
#include <algorithm>
#include <cmath>

#include "terminal.h"

namespace tandrel::sim::mt5 {

namespace {

double round_to(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

}  // namespace

void Terminal::advance_market(int steps) {
    Lock lock(mutex_);
    for (int i = 0; i < steps; ++i) step_market();
}

void Terminal::step_market() {
    const long long now = now_ms();
    for (Symbol& s : symbols_) {
        if (!s.ticks || s.bid <= 0 || s.ask <= 0) continue;
        const double spread = s.ask - s.bid;
        const double mid = (s.bid + s.ask) / 2.0 * (1.0 + s.volatility * rng_.normal());
        s.bid = round_to(mid - spread / 2.0, s.digits);
        s.ask = round_to(s.bid + spread, s.digits);
        s.tick_time_ms = now;
    }
    trigger_pending();
}

void Terminal::trigger_pending() {
    for (std::size_t i = 0; i < orders_.size();) {
        const Order o = orders_[i];
        Symbol* s = find_symbol(o.symbol);
        const bool hit = s && s->session_open &&
                         ((o.type == mql::kBuyLimit && s->ask <= o.price_open) ||
                          (o.type == mql::kSellLimit && s->bid >= o.price_open) ||
                          (o.type == mql::kBuyStop && s->ask >= o.price_open) ||
                          (o.type == mql::kSellStop && s->bid <= o.price_open));
        if (!hit) {
            ++i;
            continue;
        }
        orders_.erase(orders_.begin() + static_cast<long>(i));
        const int type = o.type % 2 == 0 ? mql::kBuy : mql::kSell;
        const Json request{{"action", mql::kActionDeal}, {"symbol", o.symbol}, {"volume", o.volume_current},
                           {"type", type}, {"type_filling", o.type_filling}, {"magic", o.magic},
                           {"comment", o.comment}, {"sl", o.sl}, {"tp", o.tp}};
        execute_deal(request, *s, type, o.volume_current, std::nullopt, o.ticket);
        // The history keeps the order as it was placed.
        history_orders_.back().type = o.type;
        history_orders_.back().time_setup_ms = o.time_setup_ms;
    }
}

Json Terminal::bars(const Symbol& symbol, int timeframe_seconds, long long start, long long count) {
    const long long now = now_ms() / 1000;
    const long long current_open = now - now % timeframe_seconds;
    const double mid = (symbol.bid + symbol.ask) / 2.0;
    const long long spread_points = std::llround((symbol.ask - symbol.bid) / symbol.point());
    // Walk back from the current price; each bar's move comes from (seed, symbol, bar time), so a
    // bar reads the same on every call.
    std::vector<Json> newest_first;
    double close = mid;
    for (long long i = 0; i < start + count; ++i) {
        const long long open_time = current_open - i * timeframe_seconds;
        Rng bar_rng(tws::mix_seed(settings_.seed, symbol.name + "/" + std::to_string(timeframe_seconds) + "/" +
                                                      std::to_string(open_time)));
        const double sigma = symbol.volatility * std::sqrt(timeframe_seconds / 60.0) * 3.0;
        const double move = sigma * bar_rng.normal();
        const double open = close / (1.0 + move);
        const double high = std::max(open, close) * (1.0 + std::fabs(sigma * bar_rng.normal()) / 2.0);
        const double low = std::min(open, close) * (1.0 - std::fabs(sigma * bar_rng.normal()) / 2.0);
        if (i >= start) {
            newest_first.push_back(Json{{"time", open_time},
                                        {"open", round_to(open, symbol.digits)},
                                        {"high", round_to(high, symbol.digits)},
                                        {"low", round_to(low, symbol.digits)},
                                        {"close", round_to(close, symbol.digits)},
                                        {"tick_volume", 20 + static_cast<long long>(bar_rng.next() % 200)},
                                        {"spread", spread_points},
                                        {"real_volume", 0}});
        }
        close = open;
    }
    Json out = Json::array();
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) out.push_back(*it);
    return out;
}

}  // namespace tandrel::sim::mt5
