#include "config.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "platform/json_read.h"

namespace tandrel::sim::tws {

namespace jr = platform::json_read;

namespace {

SymbolConfig stock(std::string symbol, long long con_id, std::string primary, std::string name,
                   double last, double close) {
    SymbolConfig s;
    s.symbol = std::move(symbol);
    s.con_id = con_id;
    s.primary_exchange = std::move(primary);
    s.long_name = std::move(name);
    s.last = last;
    s.close = close;
    return s;
}

void read_symbol(SymbolConfig& s, const nlohmann::json& j) {
    s.con_id = jr::get_int(j, "con_id", s.con_id);
    s.primary_exchange = jr::get_string(j, "primary_exchange", s.primary_exchange);
    s.currency = jr::get_string(j, "currency", s.currency);
    s.long_name = jr::get_string(j, "long_name", s.long_name);
    s.trading_class = jr::get_string(j, "trading_class", s.trading_class);
    s.min_tick = jr::get_double(j, "min_tick", s.min_tick);
    s.last = jr::get_double(j, "last", s.last);
    s.bid = jr::get_double(j, "bid", s.bid);
    s.ask = jr::get_double(j, "ask", s.ask);
    s.close = jr::get_double(j, "close", s.close);
    s.spread = jr::get_double(j, "spread", s.spread);
    s.volatility = jr::get_double(j, "volatility", s.volatility);
    s.ticks = jr::get_bool(j, "ticks", s.ticks);
    s.live_data = jr::get_bool(j, "live_data", s.live_data);
}

}  // namespace

std::string instrument_key(const SymbolConfig& s) {
    std::string symbol;
    for (unsigned char c : s.symbol) symbol += static_cast<char>(std::toupper(c));
    if (s.sec_type.empty() || s.sec_type == "STK") return symbol;
    std::string key = symbol + " " + s.sec_type + " " + s.expiry;
    if (s.sec_type == "OPT") key += " " + fmt::format("{:g}", s.strike) + " " + s.right;
    return key;
}

std::optional<SymbolConfig> derivative_from_json(const nlohmann::json& j, std::vector<std::string>& problems) {
    std::string sec_type = jr::get_string(j, "sec_type", "STK");
    for (auto& c : sec_type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (sec_type == "STK") return std::nullopt;
    if (sec_type != "OPT" && sec_type != "FUT") {
        problems.push_back("sec_type " + sec_type + " is not simulated (STK, OPT, FUT)");
        return std::nullopt;
    }
    SymbolConfig d;
    d.symbol = jr::get_string(j, "symbol");
    d.sec_type = sec_type;
    d.expiry = jr::get_string(j, "expiry");
    d.strike = jr::get_double(j, "strike", 0.0);
    d.right = jr::get_string(j, "right");
    if (!d.right.empty()) d.right = d.right.substr(0, 1) == "c" || d.right.substr(0, 1) == "C" ? "C" : "P";
    d.multiplier = jr::get_double(j, "multiplier", sec_type == "OPT" ? 100.0 : 1.0);
    d.exchange = jr::get_string(j, "exchange", sec_type == "OPT" ? "SMART" : "CME");
    d.primary_exchange = d.exchange;
    d.currency = jr::get_string(j, "currency", "USD");
    d.con_id = jr::get_int(j, "con_id", 0);
    d.trading_class = jr::get_string(j, "trading_class");
    d.local_symbol = jr::get_string(j, "local_symbol");
    d.min_tick = jr::get_double(j, "min_tick", 0.01);
    const double avg_cost = jr::get_double(j, "avg_cost", 0.0);
    d.last = jr::get_double(j, "price", d.multiplier > 0 ? avg_cost / d.multiplier : 0.0);
    d.spread = 0.0;
    d.ticks = false;
    if (d.symbol.empty() || d.expiry.empty() || !(d.multiplier > 0) ||
        (sec_type == "OPT" && (!(d.strike > 0) || d.right.empty()))) {
        problems.push_back("a derivative needs symbol, expiry, multiplier and (options) strike and right");
        return std::nullopt;
    }
    return d;
}

long long derived_con_id(const std::string& symbol) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : symbol) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return 100000000 + static_cast<long long>(h % 400000000ull);
}

SimConfig default_config() {
    SimConfig cfg;
    cfg.accounts.push_back(AccountConfig{"DU1234567", 100000.0});
    cfg.symbols = {
        stock("AAPL", 265598, "NASDAQ", "APPLE INC", 190.00, 188.50),
        stock("MSFT", 272093, "NASDAQ", "MICROSOFT CORP", 420.00, 418.20),
        stock("SPY", 756733, "ARCA", "SPDR S&P 500 ETF TRUST", 520.00, 518.75),
        stock("QQQ", 320227571, "NASDAQ", "INVESCO QQQ TRUST SERIES 1", 440.00, 438.10),
        stock("TSLA", 76792991, "NASDAQ", "TESLA INC", 250.00, 246.30),
        stock("NVDA", 4815747, "NASDAQ", "NVIDIA CORP", 120.00, 118.90),
        stock("IWM", 9579970, "ARCA", "ISHARES RUSSELL 2000 ETF", 205.00, 204.10),
        stock("ZVZZT", 0, "NASDAQ", "NASDAQ TEST STOCK", 10.00, 10.00),
    };
    cfg.symbols[6].live_data = false;  // delayed data only
    cfg.symbols[7].ticks = false;      // a feed that never ticks
    return cfg;
}

std::vector<std::string> apply_config_json(SimConfig& cfg, const nlohmann::json& doc) {
    std::vector<std::string> problems;
    if (!doc.is_object()) {
        problems.push_back("the configuration is not a JSON object");
        return problems;
    }
    cfg.seed = static_cast<std::uint64_t>(jr::get_int(doc, "seed", static_cast<long long>(cfg.seed)));
    cfg.server_version = static_cast<int>(jr::get_int(doc, "server_version", cfg.server_version));
    cfg.tick_interval_ms = static_cast<int>(jr::get_int(doc, "tick_interval_ms", cfg.tick_interval_ms));
    cfg.fill_delay_ms = static_cast<int>(jr::get_int(doc, "fill_delay_ms", cfg.fill_delay_ms));
    cfg.partial_fill_ratio = jr::get_double(doc, "partial_fill_ratio", cfg.partial_fill_ratio);
    cfg.next_order_id = static_cast<int>(jr::get_int(doc, "next_order_id", cfg.next_order_id));
    cfg.buying_power_multiplier =
        jr::get_double(doc, "buying_power_multiplier", cfg.buying_power_multiplier);
    const auto commission = jr::get_object(doc, "commission");
    cfg.commission.per_share = jr::get_double(commission, "per_share", cfg.commission.per_share);
    cfg.commission.minimum = jr::get_double(commission, "minimum", cfg.commission.minimum);
    cfg.commission.max_fraction =
        jr::get_double(commission, "max_fraction", cfg.commission.max_fraction);

    if (doc.contains("realism")) {
        for (auto& p : apply_realism_json(cfg.realism, doc["realism"])) problems.push_back(std::move(p));
    }
    cfg.clock_start = jr::get_string(jr::get_object(doc, "clock"), "start", cfg.clock_start);
    for (auto& p : apply_settings_json(cfg, doc)) problems.push_back(std::move(p));

    if (doc.contains("accounts")) {
        std::vector<AccountConfig> accounts;
        for (const auto& a : jr::get_array(doc, "accounts")) {
            AccountConfig ac;
            if (a.is_string()) {
                ac.id = a.get<std::string>();
            } else {
                ac.id = jr::get_string(a, "id");
                ac.cash = jr::get_double(a, "cash", ac.cash);
            }
            if (ac.id.empty()) {
                problems.push_back("an account without an id was left out");
                continue;
            }
            accounts.push_back(ac);
        }
        if (!accounts.empty()) cfg.accounts = std::move(accounts);
    }
    if (doc.contains("symbols")) {
        // Symbols named here replace or extend the built-in ones; "replace_symbols": true drops
        // the built-in list first.
        if (jr::get_bool(doc, "replace_symbols", false)) cfg.symbols.clear();
        for (const auto& sj : jr::get_array(doc, "symbols")) {
            const std::size_t before = problems.size();
            if (const auto d = derivative_from_json(sj, problems)) {
                const std::string key = instrument_key(*d);
                std::erase_if(cfg.symbols, [&](const SymbolConfig& s) { return instrument_key(s) == key; });
                cfg.symbols.push_back(*d);
                continue;
            }
            if (problems.size() != before) continue;
            const std::string name = jr::get_string(sj, "symbol");
            if (name.empty()) {
                problems.push_back("a symbol without a name was left out");
                continue;
            }
            SymbolConfig* target = nullptr;
            for (auto& s : cfg.symbols)
                if (s.symbol == name && s.sec_type == "STK") target = &s;
            if (!target) {
                cfg.symbols.push_back(SymbolConfig{});
                target = &cfg.symbols.back();
                target->symbol = name;
            }
            read_symbol(*target, sj);
        }
    }
    if (doc.contains("positions")) {
        for (const auto& pj : jr::get_array(doc, "positions")) {
            PositionConfig p;
            // A derivative holding brings its contract along unless the symbols name it.
            const std::size_t before = problems.size();
            if (const auto d = derivative_from_json(pj, problems)) {
                const std::string key = instrument_key(*d);
                if (std::none_of(cfg.symbols.begin(), cfg.symbols.end(),
                                 [&](const SymbolConfig& s) { return instrument_key(s) == key; }))
                    cfg.symbols.push_back(*d);
                p.account = jr::get_string(pj, "account");
                p.symbol = key;
                p.quantity = jr::get_double(pj, "quantity");
                p.avg_cost = jr::get_double(pj, "avg_cost");
                cfg.positions.push_back(p);
                continue;
            }
            if (problems.size() != before) continue;
            p.account = jr::get_string(pj, "account");
            p.symbol = jr::get_string(pj, "symbol");
            p.quantity = jr::get_double(pj, "quantity");
            p.avg_cost = jr::get_double(pj, "avg_cost");
            if (p.symbol.empty()) {
                problems.push_back("a position without a symbol was left out");
                continue;
            }
            cfg.positions.push_back(p);
        }
    }
    return problems;
}

std::vector<std::string> apply_settings_json(SimConfig& cfg, const nlohmann::json& doc) {
    std::vector<std::string> problems;
    if (!doc.is_object()) return {"the settings are not a JSON object"};
    const auto non_negative = [&](const nlohmann::json& j, const char* key, int& target) {
        const long long v = jr::get_int(j, key, target);
        if (v < 0 || v > 100000000) {
            problems.push_back(std::string(key) + " must not be negative; kept " + std::to_string(target));
            return;
        }
        target = static_cast<int>(v);
    };
    if (doc.contains("pacing")) {
        const auto p = jr::get_object(doc, "pacing");
        PacingConfig& c = cfg.pacing;
        c.enabled = jr::get_bool(p, "enabled", c.enabled);
        non_negative(p, "max_messages_per_second", c.max_messages_per_second);
        non_negative(p, "disconnect_after_seconds", c.disconnect_after_seconds);
        const auto h = jr::get_object(p, "history");
        c.history_enabled = jr::get_bool(h, "enabled", c.history_enabled);
        c.history_small_bars_only = jr::get_bool(h, "small_bars_only", c.history_small_bars_only);
        non_negative(h, "max_requests", c.history_max_requests);
        non_negative(h, "window_seconds", c.history_window_seconds);
        non_negative(h, "identical_seconds", c.history_identical_seconds);
        non_negative(h, "same_contract_max", c.history_same_contract_max);
        non_negative(h, "same_contract_seconds", c.history_same_contract_seconds);
    }
    non_negative(doc, "account_update_interval_ms", cfg.account_update_interval_ms);
    cfg.cash_qty_stock_orders = jr::get_bool(doc, "cash_qty_stock_orders", cfg.cash_qty_stock_orders);
    cfg.master_client_id = static_cast<int>(jr::get_int(doc, "master_client_id", cfg.master_client_id));
    return problems;
}

nlohmann::ordered_json settings_json(const SimConfig& cfg) {
    const PacingConfig& p = cfg.pacing;
    return nlohmann::ordered_json{
        {"pacing",
         {{"enabled", p.enabled},
          {"max_messages_per_second", p.max_messages_per_second},
          {"disconnect_after_seconds", p.disconnect_after_seconds},
          {"history",
           {{"enabled", p.history_enabled},
            {"small_bars_only", p.history_small_bars_only},
            {"max_requests", p.history_max_requests},
            {"window_seconds", p.history_window_seconds},
            {"identical_seconds", p.history_identical_seconds},
            {"same_contract_max", p.history_same_contract_max},
            {"same_contract_seconds", p.history_same_contract_seconds}}}}},
        {"account_update_interval_ms", cfg.account_update_interval_ms},
        {"cash_qty_stock_orders", cfg.cash_qty_stock_orders},
        {"master_client_id", cfg.master_client_id}};
}

void finish_config(SimConfig& cfg) {
    if (cfg.accounts.empty()) cfg.accounts.push_back(AccountConfig{"DU1234567", 100000.0});
    for (auto& s : cfg.symbols) {
        if (s.con_id == 0) s.con_id = derived_con_id(instrument_key(s));
        if (s.long_name.empty()) s.long_name = s.symbol;
        if (s.trading_class.empty()) s.trading_class = s.primary_exchange == "NASDAQ" ? "NMS" : s.symbol;
        if (!(s.min_tick > 0)) s.min_tick = 0.01;
        if (!(s.spread >= 0)) s.spread = 0.02;
        if (!(s.last > 0)) s.last = 100.0;
        if (!(s.bid > 0)) s.bid = s.last - s.spread / 2;
        if (!(s.ask > 0)) s.ask = s.last + s.spread / 2;
        if (!(s.close > 0)) s.close = s.last;
        if (s.local_symbol.empty() && s.sec_type == "OPT" && s.expiry.size() == 8) {
            // The OCC option symbol: root padded to six, yymmdd, right, strike in thousandths.
            std::string root = s.symbol;
            root.resize(std::max<std::size_t>(6, root.size()), ' ');
            s.local_symbol = fmt::format("{}{}{}{:08d}", root, s.expiry.substr(2), s.right,
                                         static_cast<long long>(std::llround(s.strike * 1000)));
        } else if (s.local_symbol.empty() && s.sec_type != "STK") {
            s.local_symbol = s.symbol + " " + s.expiry;
        } else if (s.local_symbol.empty()) {
            s.local_symbol = s.symbol;
        }
    }
    for (auto& p : cfg.positions)
        if (p.account.empty()) p.account = cfg.accounts.front().id;
    if (!(cfg.partial_fill_ratio > 0) || cfg.partial_fill_ratio > 1) cfg.partial_fill_ratio = 1.0;
    if (cfg.next_order_id < 1) cfg.next_order_id = 1;
}

}  // namespace tandrel::sim::tws
