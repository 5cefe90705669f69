#pragma once
// The master's side of a chaos session, drawn from a seed before the session starts: waves of
// signals (at most one per symbol, so every order at TWS can be told apart by its symbol and
// moment) over a small market, and the faults to inject, each at a drawn moment of a drawn wave.
//
// The master keeps its own book per symbol (flat, long, short) and only sends what a master would
// send from it: opening buys and shorts when flat, increases, partial and full sells, limit buys on
// a long, covers (full and partial) on a short, a stop update now and then, and a rare close-all
// alone in its wave. Prices move a little between waves; every signal carries the price of the
// moment it is sent.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::chaos {

using Json = nlohmann::json;

// The side a signal's order takes at the broker, and how its execution moves the position.
enum class Effect { opens_long, adds_long, reduces_long, closes_long, opens_short, reduces_short, closes_short,
                    limit_buy, close_all, none };

struct PlannedSignal {
    long long id = 0;
    std::string symbol;     // "ALL" for close-all
    std::string kind;       // the generator's name of it ("buy", "sell_partial", ...)
    Effect effect = Effect::none;
    Json body;              // what the master sends
};

struct PlannedFault {
    std::size_t kind = 0;   // index into fault_kinds()
    double delay_s = 0;     // after the wave's release (negative: before it)
    std::uint32_t seed = 0; // the fault's own draws (which endpoint, how long, ...)
};

struct Wave {
    std::vector<PlannedSignal> signals;
    Json prices = Json::array();  // POST /prices bodies applied just before the wave
    std::vector<PlannedFault> faults;
};

struct SymbolQuote {
    std::string symbol;
    double last = 0;
};

struct PlanOptions {
    std::uint64_t seed = 1;
    int signals = 24;
    std::vector<SymbolQuote> market;
    std::vector<std::size_t> fault_kinds;  // the kinds to draw from (indexes into fault_kinds())
    double fault_rate = 0.5;               // chance of a fault per wave
    long long first_id = 1000;
};

struct Plan {
    std::vector<Wave> waves;
    std::size_t signal_count() const;
    const PlannedSignal* find(long long id) const;
};

Plan make_plan(const PlanOptions& options);

std::string effect_name(Effect e);
// +1 for a buy at the broker, -1 for a sell, 0 when no order belongs to it.
int broker_side(Effect e);

// The default market of chaos sessions (the demo's stocks and prices).
std::vector<SymbolQuote> default_market();
// The TWS simulator's configuration for that market: a 100,000 USD paper account, no ticking.
Json tws_config_for(const std::vector<SymbolQuote>& market, std::uint64_t seed);

}  // namespace tandrel::chaos
