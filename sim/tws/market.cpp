#include "market.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tandrel::sim::tws {

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {

Quote initial_quote(const SymbolConfig& s) {
    Quote q;
    q.last = s.last;
    q.bid = s.bid;
    q.ask = s.ask;
    q.close = s.close;
    q.open = s.close;
    q.high = std::max({s.last, s.close, s.ask});
    q.low = std::min({s.last, s.close, s.bid});
    q.volume = 0;
    return q;
}

}  // namespace

Market::Market(const SimConfig& cfg) : seed_(cfg.seed) {
    for (const auto& s : cfg.symbols) add(s, cfg.seed);
}

void Market::add(const SymbolConfig& s, std::uint64_t seed) {
    Instrument ins;
    ins.info = s;
    ins.info.symbol = upper(s.symbol);
    ins.key = upper(instrument_key(ins.info));
    ins.quote = initial_quote(s);
    ins.rng = Rng(mix_seed(seed, "path:" + ins.key));
    ins.ticking = s.ticks;
    for (auto& existing : instruments_) {
        if (existing.key == ins.key) {
            existing = std::move(ins);
            return;
        }
    }
    instruments_.push_back(std::move(ins));
}

Instrument* Market::find(const std::string& symbol) {
    const std::string key = upper(symbol);
    for (auto& i : instruments_)
        if (i.key == key) return &i;
    return nullptr;
}

Instrument* Market::find_derivative(const std::string& sec_type, long long con_id, const std::string& symbol,
                                    const std::string& expiry, const std::string& strike, const std::string& right,
                                    const std::string& multiplier) {
    const std::string type = upper(sec_type);
    const auto number = [](const std::string& text) {
        try {
            return text.empty() ? 0.0 : std::stod(text);
        } catch (...) {
            return -1.0;
        }
    };
    for (auto& i : instruments_) {
        if (i.info.sec_type != type) continue;
        if (con_id != 0) {
            if (i.info.con_id == con_id) return &i;
            continue;
        }
        if (i.info.symbol != upper(symbol)) continue;
        if (expiry.empty() || i.info.expiry.rfind(expiry, 0) != 0) continue;
        if (type == "OPT") {
            if (std::abs(number(strike) - i.info.strike) > 1e-9) continue;
            const std::string r = upper(right).substr(0, 1);
            if (r != i.info.right) continue;
        }
        if (!multiplier.empty() && std::abs(number(multiplier) - i.info.multiplier) > 1e-9) continue;
        return &i;
    }
    return nullptr;
}

const Instrument* Market::find(const std::string& symbol) const {
    return const_cast<Market*>(this)->find(symbol);
}

Instrument* Market::find_con_id(long long con_id) {
    for (auto& i : instruments_)
        if (i.info.con_id == con_id) return &i;
    return nullptr;
}

std::vector<std::string> Market::symbols() const {
    std::vector<std::string> out;
    for (const auto& i : instruments_) out.push_back(i.key);
    return out;
}

double Market::round_to_tick(const Instrument& ins, double price) const {
    const double tick = ins.info.min_tick > 0 ? ins.info.min_tick : 0.01;
    // Dividing by a whole count of ticks per unit keeps 190.01 from turning into 190.01000000000002.
    const double per_unit = 1.0 / tick;
    if (std::abs(per_unit - std::round(per_unit)) < 1e-9) {
        const double n = std::round(per_unit);
        return std::round(price * n) / n;
    }
    return std::round(price / tick) * tick;
}

std::vector<std::string> Market::step(long long now_unix) {
    std::vector<std::string> moved;
    for (auto& ins : instruments_) {
        if (!ins.ticking) continue;
        Quote& q = ins.quote;
        const double z = ins.rng.normal();
        const double next = std::max(ins.info.min_tick, round_to_tick(ins, q.last * std::exp(ins.info.volatility * z)));
        const double half = std::max(ins.info.min_tick, round_to_tick(ins, ins.info.spread / 2));
        q.last = next;
        q.bid = round_to_tick(ins, next - half);
        q.ask = round_to_tick(ins, next + half);
        q.last_size = static_cast<double>(1 + ins.rng.next() % 5) * 100.0;
        q.bid_size = static_cast<double>(1 + ins.rng.next() % 10) * 100.0;
        q.ask_size = static_cast<double>(1 + ins.rng.next() % 10) * 100.0;
        q.volume += q.last_size;
        q.high = std::max(q.high, next);
        q.low = q.low > 0 ? std::min(q.low, next) : next;
        q.last_time = now_unix;
        moved.push_back(ins.key);
    }
    return moved;
}

bool Market::set_price(const std::string& symbol, std::optional<double> last, std::optional<double> bid,
                       std::optional<double> ask, std::optional<double> close, long long now_unix) {
    Instrument* ins = find(symbol);
    if (!ins) return false;
    Quote& q = ins->quote;
    const double half = ins->info.spread / 2;
    if (last && !bid && !ask) {
        q.last = *last;
        q.bid = round_to_tick(*ins, *last - half);
        q.ask = round_to_tick(*ins, *last + half);
    } else {
        if (bid) q.bid = *bid;
        if (ask) q.ask = *ask;
        if (last) {
            q.last = *last;
        } else if (bid || ask) {
            q.last = round_to_tick(*ins, (q.bid + q.ask) / 2);
        }
    }
    if (close) q.close = *close;
    q.high = std::max(q.high, q.last);
    q.low = q.low > 0 ? std::min(q.low, q.last) : q.last;
    q.last_time = now_unix;
    return true;
}

}  // namespace tandrel::sim::tws
