#include "mt5/terminal_records.h"

#include <cmath>
#include <limits>

namespace tandrel::mt5 {

namespace {

// Reads the fields of one answer object and notes the ones that are missing or of a wrong type.
class FieldReader {
public:
    FieldReader(const nlohmann::json& j, Problems& problems, const char* record)
        : j_(j), problems_(problems), record_(record) {
        if (!j_.is_object()) problems_.push_back(std::string(record_) + ": not an object");
    }

    void text(const char* key, std::string& out) {
        if (const auto* v = find(key); v && v->is_string()) out = v->get<std::string>();
        else if (v) wrong(key);
    }
    void number(const char* key, double& out) {
        const auto* v = find(key);
        if (!v) return;
        if (v->is_number() && std::isfinite(v->get<double>())) out = v->get<double>();
        else wrong(key);
    }
    template <class Int>
    void whole(const char* key, Int& out) {
        const auto* v = find(key);
        if (!v) return;
        if (v->is_number_integer()) {
            const long long n = v->is_number_unsigned() && v->get<unsigned long long>() >
                                    static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                                    ? std::numeric_limits<long long>::max()
                                    : v->get<long long>();
            if (n >= static_cast<long long>(std::numeric_limits<Int>::min()) &&
                n <= static_cast<long long>(std::numeric_limits<Int>::max())) {
                out = static_cast<Int>(n);
                return;
            }
        } else if (v->is_number_float()) {
            const double d = v->get<double>();
            if (std::isfinite(d) && d == std::floor(d) && d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
                d <= static_cast<double>(std::numeric_limits<Int>::max())) {
                out = static_cast<Int>(d);
                return;
            }
        }
        wrong(key);
    }
    void flag(const char* key, bool& out) {
        const auto* v = find(key);
        if (!v) return;
        if (v->is_boolean()) out = v->get<bool>();
        else if (v->is_number_integer()) out = v->get<long long>() != 0;
        else wrong(key);
    }

private:
    const nlohmann::json* find(const char* key) {
        if (!j_.is_object()) return nullptr;
        auto it = j_.find(key);
        if (it == j_.end()) {
            problems_.push_back(std::string(record_) + "." + key + ": missing");
            return nullptr;
        }
        if (it->is_null()) {
            problems_.push_back(std::string(record_) + "." + key + ": null");
            return nullptr;
        }
        return &*it;
    }
    void wrong(const char* key) { problems_.push_back(std::string(record_) + "." + key + ": wrong type"); }

    const nlohmann::json& j_;
    Problems& problems_;
    const char* record_;
};

}  // namespace

AccountInfo read_account_info(const nlohmann::json& j, Problems& problems) {
    AccountInfo a;
    FieldReader r(j, problems, "account_info");
    r.whole("login", a.login);
    r.whole("trade_mode", a.trade_mode);
    r.whole("leverage", a.leverage);
    r.whole("margin_mode", a.margin_mode);
    r.flag("trade_allowed", a.trade_allowed);
    r.flag("trade_expert", a.trade_expert);
    r.number("balance", a.balance);
    r.number("credit", a.credit);
    r.number("profit", a.profit);
    r.number("equity", a.equity);
    r.number("margin", a.margin);
    r.number("margin_free", a.margin_free);
    r.number("margin_level", a.margin_level);
    r.text("name", a.name);
    r.text("server", a.server);
    r.text("currency", a.currency);
    r.text("company", a.company);
    return a;
}

SymbolInfo read_symbol_info(const nlohmann::json& j, Problems& problems) {
    SymbolInfo s;
    FieldReader r(j, problems, "symbol_info");
    r.text("name", s.name);
    r.text("description", s.description);
    r.text("path", s.path);
    r.flag("select", s.select);
    r.flag("visible", s.visible);
    r.whole("time", s.time);
    r.whole("digits", s.digits);
    r.whole("spread", s.spread);
    r.whole("trade_mode", s.trade_mode);
    r.whole("trade_exemode", s.trade_exemode);
    r.whole("filling_mode", s.filling_mode);
    r.whole("trade_stops_level", s.trade_stops_level);
    r.number("bid", s.bid);
    r.number("ask", s.ask);
    r.number("point", s.point);
    r.number("trade_contract_size", s.trade_contract_size);
    r.number("volume_min", s.volume_min);
    r.number("volume_max", s.volume_max);
    r.number("volume_step", s.volume_step);
    r.text("currency_base", s.currency_base);
    r.text("currency_profit", s.currency_profit);
    r.text("currency_margin", s.currency_margin);
    return s;
}

Tick read_tick(const nlohmann::json& j, Problems& problems) {
    Tick t;
    FieldReader r(j, problems, "tick");
    r.whole("time", t.time);
    r.number("bid", t.bid);
    r.number("ask", t.ask);
    r.number("last", t.last);
    r.whole("volume", t.volume);
    r.whole("time_msc", t.time_msc);
    r.whole("flags", t.flags);
    return t;
}

Position read_position(const nlohmann::json& j, Problems& problems) {
    Position p;
    FieldReader r(j, problems, "position");
    r.whole("ticket", p.ticket);
    r.whole("time", p.time);
    r.whole("time_msc", p.time_msc);
    r.whole("type", p.type);
    r.whole("magic", p.magic);
    r.whole("identifier", p.identifier);
    r.number("volume", p.volume);
    r.number("price_open", p.price_open);
    r.number("sl", p.sl);
    r.number("tp", p.tp);
    r.number("price_current", p.price_current);
    r.number("swap", p.swap);
    r.number("profit", p.profit);
    r.text("symbol", p.symbol);
    r.text("comment", p.comment);
    return p;
}

Order read_order(const nlohmann::json& j, Problems& problems) {
    Order o;
    FieldReader r(j, problems, "order");
    r.whole("ticket", o.ticket);
    r.whole("time_setup", o.time_setup);
    r.whole("time_done", o.time_done);
    r.whole("type", o.type);
    r.whole("type_time", o.type_time);
    r.whole("type_filling", o.type_filling);
    r.whole("state", o.state);
    r.whole("magic", o.magic);
    r.whole("position_id", o.position_id);
    r.number("volume_initial", o.volume_initial);
    r.number("volume_current", o.volume_current);
    r.number("price_open", o.price_open);
    r.number("sl", o.sl);
    r.number("tp", o.tp);
    r.number("price_current", o.price_current);
    r.text("symbol", o.symbol);
    r.text("comment", o.comment);
    return o;
}

Deal read_deal(const nlohmann::json& j, Problems& problems) {
    Deal d;
    FieldReader r(j, problems, "deal");
    r.whole("ticket", d.ticket);
    r.whole("order", d.order);
    r.whole("time", d.time);
    r.whole("time_msc", d.time_msc);
    r.whole("type", d.type);
    r.whole("entry", d.entry);
    r.whole("magic", d.magic);
    r.whole("position_id", d.position_id);
    r.number("volume", d.volume);
    r.number("price", d.price);
    r.number("commission", d.commission);
    r.number("swap", d.swap);
    r.number("profit", d.profit);
    r.number("fee", d.fee);
    r.text("symbol", d.symbol);
    r.text("comment", d.comment);
    return d;
}

Rate read_rate(const nlohmann::json& j, Problems& problems) {
    Rate b;
    FieldReader r(j, problems, "rate");
    r.whole("time", b.time);
    r.number("open", b.open);
    r.number("high", b.high);
    r.number("low", b.low);
    r.number("close", b.close);
    r.whole("tick_volume", b.tick_volume);
    r.whole("spread", b.spread);
    r.whole("real_volume", b.real_volume);
    return b;
}

OrderSendResult read_order_send_result(const nlohmann::json& j, Problems& problems) {
    OrderSendResult s;
    FieldReader r(j, problems, "order_send");
    r.whole("retcode", s.retcode);
    r.whole("deal", s.deal);
    r.whole("order", s.order);
    r.number("volume", s.volume);
    r.number("price", s.price);
    r.number("bid", s.bid);
    r.number("ask", s.ask);
    r.text("comment", s.comment);
    r.whole("request_id", s.request_id);
    r.whole("retcode_external", s.retcode_external);
    return s;
}

OrderCheckResult read_order_check_result(const nlohmann::json& j, Problems& problems) {
    OrderCheckResult c;
    FieldReader r(j, problems, "order_check");
    r.whole("retcode", c.retcode);
    r.number("balance", c.balance);
    r.number("equity", c.equity);
    r.number("profit", c.profit);
    r.number("margin", c.margin);
    r.number("margin_free", c.margin_free);
    r.number("margin_level", c.margin_level);
    r.text("comment", c.comment);
    return c;
}

LastError read_last_error(const nlohmann::json& j, Problems& problems) {
    if (j.is_array() && j.size() == 2 && j[0].is_number_integer() && j[1].is_string()) {
        const long long code = j[0].get<long long>();
        if (code >= std::numeric_limits<int>::min() && code <= std::numeric_limits<int>::max()) {
            return LastError{static_cast<int>(code), j[1].get<std::string>()};
        }
    }
    problems.push_back("last_error: not [code, text]");
    return LastError{-1, "unreadable last_error"};
}

nlohmann::json to_json(const TradeRequest& r) {
    nlohmann::json j{{"action", r.action},   {"magic", r.magic},     {"order", r.order},
                     {"volume", r.volume},   {"price", r.price},     {"stoplimit", r.stoplimit},
                     {"sl", r.sl},           {"tp", r.tp},           {"deviation", r.deviation},
                     {"type", r.type},       {"type_filling", r.type_filling}, {"type_time", r.type_time},
                     {"expiration", r.expiration}, {"position", r.position}, {"position_by", r.position_by}};
    if (!r.symbol.empty()) j["symbol"] = r.symbol;
    if (!r.comment.empty()) j["comment"] = r.comment;
    return j;
}

}  // namespace tandrel::mt5
