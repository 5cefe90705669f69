#include "brokers/ibkr/mapping.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <stdexcept>

#include <date/date.h>

#include "brokers/ibkr/instruments.h"
#include "platform/log.h"
#include "platform/time_zones.h"
#include "platform/pyformat.h"

namespace tandrel::brokers::ibkr {

namespace {

std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double v = 0.0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(*(last - 1)))) --last;
    if (first == last) return std::nullopt;
    if (*first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

double tag_or(const std::map<std::string, double>& cache, const std::string& tag, double fallback) {
    const auto it = cache.find(tag);
    return it == cache.end() ? fallback : it->second;
}

double value_or_zero(double v) { return (std::isnan(v) || v == tws::kUnsetDouble) ? 0.0 : v; }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

double round2(double value) {
    if (!std::isfinite(value)) return value;
    return parse_number(platform::pyfmt(value, ".2f")).value_or(value);
}

std::vector<CachedPosition> cached_positions(const std::vector<tws::Position>& positions) {
    std::vector<CachedPosition> out;
    out.reserve(positions.size());
    for (const auto& p : positions) {
        if (!is_stock(p.contract)) {
            note_not_a_stock(p.contract);
            continue;
        }
        out.push_back({p.account, p.contract.symbol, p.position, p.avgCost});
    }
    return out;
}

std::map<std::string, double> account_cache_from_rows(const std::vector<tws::AccountSummaryRow>& rows,
                                                      const std::string& account) {
    std::map<std::string, double> cache;
    std::set<std::string> base_tags;
    for (const auto& r : rows) {
        if (r.account != account || r.currency != "BASE") continue;
        if (auto v = parse_number(r.value)) {
            cache[r.tag] = *v;
            base_tags.insert(r.tag);
        }
    }
    for (const auto& r : rows) {
        if (r.account != account || r.currency == "BASE" || base_tags.count(r.tag)) continue;
        if (auto v = parse_number(r.value)) cache[r.tag] = *v;
    }
    return cache;
}

model::AccountInfo account_info_from_cache(const std::map<std::string, double>& cache) {
    model::AccountInfo info;
    info.balance = tag_or(cache, "NetLiquidation", 0.0);
    info.buying_power = tag_or(cache, "BuyingPower", 0.0);
    info.equity = tag_or(cache, "EquityWithLoanValue", info.balance);
    info.margin_used = tag_or(cache, "MaintMarginReq", 0.0);
    info.unrealized_pnl = tag_or(cache, "UnrealizedPnL", 0.0);
    info.realized_pnl = tag_or(cache, "RealizedPnL", 0.0);
    return info;
}

std::vector<model::Position> positions_from_portfolio(const std::vector<tws::PortfolioItem>& lines,
                                                      const std::string& account) {
    std::vector<model::Position> out;
    for (const auto& line : lines) {
        if (line.account != account || line.position == 0.0 || std::isnan(line.position)) continue;
        if (!is_stock(line.contract)) {
            note_not_a_stock(line.contract);
            continue;
        }
        model::Position p;
        p.symbol = line.contract.symbol;
        p.quantity = line.position;
        p.entry_price = value_or_zero(line.averageCost);
        const double market = value_or_zero(line.marketPrice);
        p.current_price = market != 0.0 ? market : p.entry_price;
        p.unrealized_pnl = value_or_zero(line.unrealizedPNL);
        p.realized_pnl = value_or_zero(line.realizedPNL);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<model::Position> positions_from_streams(const std::vector<tws::Position>& held,
                                                    const std::vector<tws::PortfolioItem>& lines,
                                                    const std::string& account) {
    std::vector<model::Position> out;
    for (const auto& h : held) {
        if (h.account != account || h.position == 0.0 || std::isnan(h.position)) continue;
        if (!is_stock(h.contract)) {
            note_not_a_stock(h.contract);
            continue;
        }
        const tws::PortfolioItem* line = nullptr;
        for (const auto& l : lines) {
            const bool same = h.contract.conId != 0 ? l.contract.conId == h.contract.conId
                                                    : l.contract.symbol == h.contract.symbol && is_stock(l.contract);
            if (l.account == account && same) line = &l;
        }
        model::Position p;
        p.symbol = h.contract.symbol;
        p.quantity = h.position;
        p.entry_price = value_or_zero(h.avgCost);
        const double market = line ? value_or_zero(line->marketPrice) : 0.0;
        p.current_price = market != 0.0 ? market : p.entry_price;
        if (line && line->position == h.position) {
            p.unrealized_pnl = value_or_zero(line->unrealizedPNL);
        } else if (market != 0.0) {
            p.unrealized_pnl = (market - p.entry_price) * p.quantity;
        }
        p.realized_pnl = line ? value_or_zero(line->realizedPNL) : 0.0;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<model::Position> positions_from_cache(const std::vector<CachedPosition>& cache,
                                                  const std::string& account) {
    std::vector<model::Position> out;
    for (const auto& c : cache) {
        if (c.account != account || c.quantity == 0.0 || std::isnan(c.quantity)) continue;
        model::Position p;
        p.symbol = c.symbol;
        p.quantity = c.quantity;
        p.entry_price = value_or_zero(c.avg_cost);
        p.current_price = p.entry_price;
        out.push_back(std::move(p));
    }
    return out;
}

model::OrderStatus map_open_order_status(std::string_view s) {
    using model::OrderStatus;
    if (s == "PendingSubmit") return OrderStatus::PENDING;
    if (s == "PreSubmitted" || s == "Submitted") return OrderStatus::SUBMITTED;
    if (s == "Filled") return OrderStatus::FILLED;
    if (s == "Cancelled" || s == "Inactive" || s == "ApiCancelled") return OrderStatus::CANCELLED;
    if (s == "Rejected") return OrderStatus::REJECTED;
    return OrderStatus::PENDING;
}

bool usable_value(double value) { return !std::isnan(value) && value != tws::kUnsetDouble && value > 0.0; }

std::optional<double> price_from_ticker(const tws::Ticker& t) {
    if (const double m = t.market_price(); usable_value(m)) return m;
    if (usable_value(t.last)) return t.last;
    if (usable_value(t.bid) && usable_value(t.ask)) return (t.bid + t.ask) / 2.0;
    if (usable_value(t.close)) return t.close;
    return std::nullopt;
}

std::string_view feed_name(int market_data_type) {
    switch (market_data_type) {
        case 1: return "LIVE";
        case 2: return "FROZEN";
        case 3: return "RETRASADO 15-20min";
        case 4: return "RETRASADO-FROZEN";
        default: return "DESCONOCIDO";
    }
}

std::optional<Timeframe> find_timeframe(std::string_view name) {
    static constexpr Timeframe table[] = {
        {"M1", "1 min", "1 D"},     {"M5", "5 mins", "2 D"},   {"M15", "15 mins", "5 D"},
        {"M30", "30 mins", "10 D"}, {"H1", "1 hour", "1 M"},   {"H4", "4 hours", "1 M"},
        {"D1", "1 day", "1 Y"},
    };
    for (const auto& row : table) {
        if (row.name == name) return row;
    }
    return std::nullopt;
}

long long bar_time_seconds(const std::string& raw) {
    std::string date = raw;
    while (!date.empty() && std::isspace(static_cast<unsigned char>(date.back()))) date.pop_back();
    if (date.size() == 8 && all_digits(date)) return 0;  // daily bar: a date without a time of day
    if (all_digits(date)) {
        long long v = 0;
        std::from_chars(date.data(), date.data() + date.size(), v);
        return v;
    }
    // "yyyyMMdd HH:mm:ss" with one or two spaces, optionally followed by a zone name.
    if (date.size() < 17 || !all_digits(std::string_view(date).substr(0, 8))) return 0;
    std::size_t pos = 8;
    while (pos < date.size() && date[pos] == ' ') ++pos;
    if (pos + 8 > date.size()) return 0;
    const std::string hms = date.substr(pos, 8);
    if (hms[2] != ':' || hms[5] != ':') return 0;
    const std::string zone = pos + 8 < date.size() ? date.substr(pos + 9) : std::string();
    try {
        const int y = std::stoi(date.substr(0, 4));
        const unsigned mo = static_cast<unsigned>(std::stoi(date.substr(4, 2)));
        const unsigned d = static_cast<unsigned>(std::stoi(date.substr(6, 2)));
        const int h = std::stoi(hms.substr(0, 2));
        const int mi = std::stoi(hms.substr(3, 2));
        const int s = std::stoi(hms.substr(6, 2));
        const date::local_seconds local = date::local_days{date::year{y} / mo / d} + std::chrono::hours{h} +
                                          std::chrono::minutes{mi} + std::chrono::seconds{s};
        if (!zone.empty()) {
            const auto moment = platform::zone_moment(zone, platform::LocalTime{local.time_since_epoch()});
            if (!moment) throw std::runtime_error("unknown time zone " + zone);
            return std::chrono::floor<std::chrono::seconds>(*moment).time_since_epoch().count();
        }
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = static_cast<int>(mo) - 1;
        tm.tm_mday = static_cast<int>(d);
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return static_cast<long long>(std::mktime(&tm));
    } catch (const std::exception& e) {
        platform::get_logger("ibkr_adapter")->debug("[IBKR] bar time '{}' unreadable: {}", raw, e.what());
        return 0;
    }
}

model::Candle candle_from_bar(const tws::Bar& bar) {
    model::Candle c;
    c.open = bar.open;
    c.high = bar.high;
    c.low = bar.low;
    c.close = bar.close;
    c.volume = std::isfinite(bar.volume) && bar.volume != tws::kUnsetDecimal ? std::trunc(bar.volume) : 0.0;
    c.time = std::to_string(bar_time_seconds(bar.date));
    return c;
}

nlohmann::ordered_json market_data_summary(const std::string& symbol, const tws::Ticker& t) {
    const auto v = [](double x) { return usable_value(x) ? x : 0.0; };
    const double volume = usable_value(t.volume) ? std::trunc(t.volume) : 0.0;
    return nlohmann::ordered_json{{"symbol", symbol},  {"last", v(t.last)}, {"bid", v(t.bid)},
                                  {"ask", v(t.ask)},   {"volume", static_cast<long long>(volume)},
                                  {"high", v(t.high)}, {"low", v(t.low)},   {"close", v(t.close)},
                                  {"open", v(t.open)}};
}

}  // namespace tandrel::brokers::ibkr
