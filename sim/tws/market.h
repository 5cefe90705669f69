#pragma once
// Quotes of every known symbol and the seeded price path that moves them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "random.h"

namespace tandrel::sim::tws {

struct Quote {
    double bid = 0, ask = 0, last = 0, close = 0, open = 0, high = 0, low = 0;
    double bid_size = 100, ask_size = 100, last_size = 100;
    double volume = 0;
    long long last_time = 0;  // Unix seconds of the last trade
};

struct Instrument {
    SymbolConfig info;
    std::string key;  // instrument_key(info): the symbol for a stock
    Quote quote;
    Rng rng{1};
    bool ticking = true;  // false: the feed sends nothing for this symbol
};

class Market {
public:
    explicit Market(const SimConfig& cfg);

    // Instruments by key (a stock's key is its symbol), without regard to letter case.
    Instrument* find(const std::string& symbol);
    const Instrument* find(const std::string& symbol) const;
    Instrument* find_con_id(long long con_id);
    // An option or future as an order names it: by con id, or by symbol, expiry (a month
    // matches any day of it), strike, right and multiplier when given.
    Instrument* find_derivative(const std::string& sec_type, long long con_id, const std::string& symbol,
                                const std::string& expiry, const std::string& strike, const std::string& right,
                                const std::string& multiplier);
    std::vector<std::string> symbols() const;

    // One step of the price path for every ticking symbol; returns the symbols that moved.
    std::vector<std::string> step(long long now_unix);

    // Sets what is given and derives the rest: last alone moves bid and ask around it; bid and
    // ask alone move last to their midpoint. Returns false for an unknown symbol.
    bool set_price(const std::string& symbol, std::optional<double> last, std::optional<double> bid,
                   std::optional<double> ask, std::optional<double> close, long long now_unix);

    // Adds an instrument (control API); an existing one is replaced.
    void add(const SymbolConfig& s, std::uint64_t seed);

    double round_to_tick(const Instrument& ins, double price) const;

private:
    std::vector<Instrument> instruments_;
    std::uint64_t seed_;
};

std::string upper(std::string s);

}  // namespace tandrel::sim::tws
