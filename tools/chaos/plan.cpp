#include "chaos/plan.h"

#include <algorithm>
#include <cmath>

namespace tandrel::chaos {

namespace {

enum class Book { flat, long_, short_ };

double round_to(double v, double step) { return std::round(v / step) * step; }

// One draw in [lo, hi).
double uniform(std::mt19937_64& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

bool chance(std::mt19937_64& rng, double p) { return uniform(rng, 0, 1) < p; }

std::size_t pick(std::mt19937_64& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

struct Choice {
    const char* kind;
    Effect effect;
    double weight;
};

// What the master may send for a symbol in each state of its book.
std::vector<Choice> choices_for(Book b) {
    switch (b) {
        case Book::flat:
            return {{"buy", Effect::opens_long, 5}, {"short", Effect::opens_short, 3}};
        case Book::long_:
            return {{"buy_increase", Effect::adds_long, 2}, {"sell_partial", Effect::reduces_long, 3},
                    {"sell", Effect::closes_long, 3},        {"limit_buy", Effect::limit_buy, 1.5},
                    {"update_stop", Effect::none, 0.5}};
        case Book::short_:
            return {{"cover_partial", Effect::reduces_short, 1.5}, {"cover", Effect::closes_short, 3},
                    {"update_stop", Effect::none, 0.5}};
    }
    return {};
}

Json signal_body(const PlannedSignal& s, double price, std::mt19937_64& rng) {
    Json b{{"id", s.id}, {"symbol", s.symbol}};
    const double pct = round_to(uniform(rng, 0.01, 0.05), 0.001);
    const double px = round_to(price, 0.01);
    switch (s.effect) {
        case Effect::opens_long:
            b["action"] = "BUY";
            b["capital_pct"] = pct;
            b["kelly_fraction"] = round_to(uniform(rng, 0.1, 0.3), 0.01);
            b["current_price"] = px;
            b["stop_loss"] = round_to(price * 0.97, 0.01);
            break;
        case Effect::adds_long:
            b["action"] = "BUY_INCREASE";
            b["capital_pct"] = round_to(uniform(rng, 0.005, 0.02), 0.001);
            b["current_price"] = px;
            break;
        case Effect::reduces_long:
            b["action"] = "SELL_PARTIAL";
            b["sell_percentage"] = round_to(uniform(rng, 0.25, 0.75), 0.05);
            b["close_reason"] = "tier_1";
            b["current_price"] = px;
            break;
        case Effect::closes_long:
            b["action"] = "SELL";
            if (chance(rng, 0.4)) b["close_reason"] = chance(rng, 0.5) ? "TAKE_PROFIT" : "STOP_LOSS";
            b["current_price"] = px;
            break;
        case Effect::opens_short:
            b["action"] = "SHORT";
            b["capital_pct"] = pct;
            b["current_price"] = px;
            break;
        case Effect::reduces_short:
            b["action"] = "COVER_PARTIAL";
            b["sell_percentage"] = round_to(uniform(rng, 0.25, 0.75), 0.05);
            b["current_price"] = px;
            break;
        case Effect::closes_short:
            b["action"] = "COVER";
            if (chance(rng, 0.4)) b["close_reason"] = "TRAILING_STOP";
            b["current_price"] = px;
            break;
        case Effect::limit_buy:
            // Marketable (above the ask), so it fills at once and the position follows the report.
            b["action"] = "LIMIT_BUY";
            b["side"] = "BUY";
            b["limit_price"] = round_to(price * 1.004, 0.01);
            b["quantity"] = static_cast<int>(uniform(rng, 1, 11));
            b["current_price"] = px;
            break;
        case Effect::close_all:
            b["action"] = "CLOSE_ALL";
            break;
        case Effect::none:
            b["action"] = "UPDATE_STOP";
            b["stop_price"] = round_to(price * 0.98, 0.01);
            break;
    }
    return b;
}

}  // namespace

std::size_t Plan::signal_count() const {
    std::size_t n = 0;
    for (const auto& w : waves) n += w.signals.size();
    return n;
}

const PlannedSignal* Plan::find(long long id) const {
    for (const auto& w : waves)
        for (const auto& s : w.signals)
            if (s.id == id) return &s;
    return nullptr;
}

Plan make_plan(const PlanOptions& options) {
    std::mt19937_64 rng(options.seed);
    Plan plan;
    std::map<std::string, Book> book;
    std::map<std::string, double> price;
    for (const auto& q : options.market) {
        book[q.symbol] = Book::flat;
        price[q.symbol] = q.last;
    }
    long long next_id = options.first_id;
    int left = options.signals;
    while (left > 0) {
        Wave wave;
        // Prices drift between waves (within the client's 0.5 % guard of the master's price:
        // the signal carries the new price).
        for (const auto& q : options.market) {
            if (!chance(rng, 0.3)) continue;
            price[q.symbol] = round_to(price[q.symbol] * (1 + uniform(rng, -0.01, 0.01)), 0.01);
            wave.prices.push_back(Json{{"symbol", q.symbol}, {"last", price[q.symbol]}});
        }
        const bool any_open = std::any_of(book.begin(), book.end(), [](const auto& b) { return b.second != Book::flat; });
        if (any_open && plan.waves.size() > 2 && chance(rng, 0.04)) {
            PlannedSignal s{next_id++, "ALL", "close_all", Effect::close_all, Json()};
            s.body = signal_body(s, 0, rng);
            wave.signals.push_back(s);
            for (auto& [sym, b] : book) b = Book::flat;
            --left;
        } else {
            std::vector<std::string> symbols;
            for (const auto& q : options.market) symbols.push_back(q.symbol);
            std::shuffle(symbols.begin(), symbols.end(), rng);
            const std::size_t n = std::min<std::size_t>({symbols.size(), static_cast<std::size_t>(left), 1 + pick(rng, 3)});
            for (std::size_t i = 0; i < n; ++i) {
                const std::string& sym = symbols[i];
                const auto options_here = choices_for(book[sym]);
                double total = 0;
                for (const auto& c : options_here) total += c.weight;
                double r = uniform(rng, 0, total);
                const Choice* chosen = &options_here.back();
                for (const auto& c : options_here) {
                    if (r < c.weight) {
                        chosen = &c;
                        break;
                    }
                    r -= c.weight;
                }
                PlannedSignal s{next_id++, sym, chosen->kind, chosen->effect, Json()};
                s.body = signal_body(s, price[sym], rng);
                wave.signals.push_back(s);
                switch (chosen->effect) {
                    case Effect::opens_long: book[sym] = Book::long_; break;
                    case Effect::opens_short: book[sym] = Book::short_; break;
                    case Effect::closes_long:
                    case Effect::closes_short: book[sym] = Book::flat; break;
                    default: break;
                }
                --left;
            }
        }
        if (!options.fault_kinds.empty() && chance(rng, options.fault_rate)) {
            PlannedFault f;
            f.kind = options.fault_kinds[pick(rng, options.fault_kinds.size())];
            // Mostly while the wave's orders are on their way; sometimes just before its release.
            f.delay_s = chance(rng, 0.25) ? -1.0 : uniform(rng, 0.0, 6.0);
            f.seed = static_cast<std::uint32_t>(rng());
            wave.faults.push_back(f);
        }
        plan.waves.push_back(std::move(wave));
    }
    return plan;
}

std::string effect_name(Effect e) {
    switch (e) {
        case Effect::opens_long: return "opens a long";
        case Effect::adds_long: return "adds to the long";
        case Effect::reduces_long: return "reduces the long";
        case Effect::closes_long: return "closes the long";
        case Effect::opens_short: return "opens a short";
        case Effect::reduces_short: return "reduces the short";
        case Effect::closes_short: return "closes the short";
        case Effect::limit_buy: return "limit buy";
        case Effect::close_all: return "closes everything";
        case Effect::none: return "no order";
    }
    return "?";
}

int broker_side(Effect e) {
    switch (e) {
        case Effect::opens_long:
        case Effect::adds_long:
        case Effect::reduces_short:
        case Effect::closes_short:
        case Effect::limit_buy: return 1;
        case Effect::reduces_long:
        case Effect::closes_long:
        case Effect::opens_short: return -1;
        default: return 0;
    }
}

std::vector<SymbolQuote> default_market() {
    return {{"AAPL", 190.00}, {"MSFT", 410.00}, {"TSLA", 250.00}, {"NVDA", 130.00}, {"SPY", 520.00}, {"QQQ", 440.00}};
}

Json tws_config_for(const std::vector<SymbolQuote>& market, std::uint64_t seed) {
    Json symbols = Json::array();
    for (const auto& q : market) symbols.push_back(Json{{"symbol", q.symbol}, {"last", q.last}, {"spread", 0.02}});
    return Json{{"seed", static_cast<long long>(seed % 1000000)},
                {"accounts", Json::array({Json{{"id", "DU1234567"}, {"cash", 100000.0}}})},
                {"replace_symbols", false},
                {"symbols", symbols}};
}

}  // namespace tandrel::chaos
