// The terminal's records as the Python interface names their fields, and the account figures
// computed from the open tickets.
#include <cmath>

#include "terminal.h"

namespace tandrel::sim::mt5 {

Symbol* Terminal::find_symbol(const std::string& name) {
    for (Symbol& s : symbols_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const Symbol* Terminal::find_symbol(const std::string& name) const {
    for (const Symbol& s : symbols_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

double Terminal::current_price(const Position& p) const {
    const Symbol* s = find_symbol(p.symbol);
    if (!s) return p.price_open;
    return p.type == mql::kBuy ? s->bid : s->ask;
}

double Terminal::profit_in_account_currency(const Symbol& symbol, int position_type, double volume,
                                            double open, double close) const {
    const double direction = position_type == mql::kBuy ? 1.0 : -1.0;
    double profit = (close - open) * volume * symbol.contract_size * direction;
    // Profit comes in the symbol's profit currency; a pair quoted against the account's
    // currency (USDJPY on a USD account) converts at its own price.
    if (symbol.currency_profit != account_.currency && symbol.currency_base == account_.currency && close > 0) {
        profit /= close;
    }
    return std::round(profit * 100.0) / 100.0;
}

double Terminal::position_profit(const Position& p) const {
    const Symbol* s = find_symbol(p.symbol);
    if (!s) return 0.0;
    return profit_in_account_currency(*s, p.type, p.volume, p.price_open, current_price(p));
}

double Terminal::required_margin(const Symbol& symbol, double volume, double price) const {
    const double units = volume * symbol.contract_size;
    // A pair whose base is the account's currency (USDJPY on a USD account) needs its units;
    // everything else (shares, indices, EURUSD) its value at the price.
    const bool base_is_account = symbol.currency_base == account_.currency && symbol.currency_base != symbol.currency_profit;
    const double notional = base_is_account ? units : units * price;
    return notional * symbol.margin_rate / std::max(1, account_.leverage);
}

double Terminal::floating_profit() const {
    double sum = 0.0;
    for (const Position& p : positions_) sum += position_profit(p) + p.swap;
    return std::round(sum * 100.0) / 100.0;
}

double Terminal::margin_used() const {
    double sum = 0.0;
    for (const Position& p : positions_) {
        if (const Symbol* s = find_symbol(p.symbol)) sum += required_margin(*s, p.volume, p.price_open);
    }
    return std::round(sum * 100.0) / 100.0;
}

Json Terminal::account_json() const {
    const double profit = floating_profit();
    const double equity = std::round((account_.balance + account_.credit + profit) * 100.0) / 100.0;
    const double margin = margin_used();
    Json j;
    j["login"] = account_.login;
    j["trade_mode"] = account_.trade_mode;
    j["leverage"] = account_.leverage;
    j["limit_orders"] = 200;
    j["margin_so_mode"] = 0;
    j["trade_allowed"] = account_.trade_allowed;
    j["trade_expert"] = account_.trade_expert;
    j["margin_mode"] = account_.margin_mode;
    j["currency_digits"] = 2;
    j["fifo_close"] = false;
    j["balance"] = account_.balance;
    j["credit"] = account_.credit;
    j["profit"] = profit;
    j["equity"] = equity;
    j["margin"] = margin;
    j["margin_free"] = std::round((equity - margin) * 100.0) / 100.0;
    j["margin_level"] = margin > 0 ? std::round(equity / margin * 10000.0) / 100.0 : 0.0;
    j["margin_so_call"] = 50.0;
    j["margin_so_so"] = 30.0;
    j["name"] = account_.name;
    j["server"] = account_.server;
    j["currency"] = account_.currency;
    j["company"] = account_.company;
    return j;
}

Json Terminal::symbol_json(const Symbol& s) const {
    Json j;
    j["name"] = s.name;
    j["description"] = s.description;
    j["path"] = s.path;
    j["select"] = s.visible;
    j["visible"] = s.visible;
    j["time"] = (s.tick_time_ms ? s.tick_time_ms : now_ms()) / 1000;
    j["digits"] = s.digits;
    j["spread"] = static_cast<long long>(std::llround((s.ask - s.bid) / s.point()));
    j["spread_float"] = true;
    j["trade_calc_mode"] = s.path.rfind("Forex", 0) == 0 ? 0 : 2;
    j["trade_mode"] = s.trade_mode;
    j["trade_stops_level"] = s.stops_level;
    j["trade_freeze_level"] = 0;
    j["trade_exemode"] = s.trade_exemode;
    j["swap_mode"] = 1;
    j["expiration_mode"] = 15;
    j["filling_mode"] = s.filling_mode;
    j["order_mode"] = 127;
    j["bid"] = s.bid;
    j["ask"] = s.ask;
    j["last"] = 0.0;
    j["point"] = s.point();
    j["trade_tick_size"] = s.point();
    j["trade_tick_value"] = s.point() * s.contract_size;
    j["trade_contract_size"] = s.contract_size;
    j["volume_min"] = s.volume_min;
    j["volume_max"] = s.volume_max;
    j["volume_step"] = s.volume_step;
    j["volume_limit"] = 0.0;
    j["swap_long"] = s.swap_long;
    j["swap_short"] = s.swap_short;
    j["currency_base"] = s.currency_base;
    j["currency_profit"] = s.currency_profit;
    j["currency_margin"] = s.currency_margin;
    return j;
}

Json Terminal::tick_json(const Symbol& s) const {
    const long long ms = s.tick_time_ms ? s.tick_time_ms : now_ms();
    return Json{{"time", ms / 1000}, {"bid", s.bid},   {"ask", s.ask},  {"last", 0.0},
                {"volume", 0},       {"time_msc", ms}, {"flags", 6},    {"volume_real", 0.0}};
}

Json Terminal::position_json(const Position& p) const {
    Json j;
    j["ticket"] = p.ticket;
    j["time"] = p.time_ms / 1000;
    j["time_msc"] = p.time_ms;
    j["time_update"] = p.time_update_ms / 1000;
    j["time_update_msc"] = p.time_update_ms;
    j["type"] = p.type;
    j["magic"] = p.magic;
    j["identifier"] = p.ticket;
    j["reason"] = 3;
    j["volume"] = p.volume;
    j["price_open"] = p.price_open;
    j["sl"] = p.sl;
    j["tp"] = p.tp;
    j["price_current"] = current_price(p);
    j["swap"] = p.swap;
    j["profit"] = position_profit(p);
    j["symbol"] = p.symbol;
    j["comment"] = p.comment;
    j["external_id"] = "";
    return j;
}

Json Terminal::order_json(const Order& o) const {
    Json j;
    j["ticket"] = o.ticket;
    j["time_setup"] = o.time_setup_ms / 1000;
    j["time_setup_msc"] = o.time_setup_ms;
    j["time_done"] = o.time_done_ms / 1000;
    j["time_done_msc"] = o.time_done_ms;
    j["time_expiration"] = 0;
    j["type"] = o.type;
    j["type_time"] = o.type_time;
    j["type_filling"] = o.type_filling;
    j["state"] = o.state;
    j["magic"] = o.magic;
    j["position_id"] = o.position_id;
    j["position_by_id"] = 0;
    j["reason"] = 3;
    j["volume_initial"] = o.volume_initial;
    j["volume_current"] = o.volume_current;
    j["price_open"] = o.price_open;
    j["sl"] = o.sl;
    j["tp"] = o.tp;
    const Symbol* s = find_symbol(o.symbol);
    j["price_current"] = s ? (o.type % 2 == 0 ? s->ask : s->bid) : 0.0;
    j["price_stoplimit"] = 0.0;
    j["symbol"] = o.symbol;
    j["comment"] = o.comment;
    j["external_id"] = "";
    return j;
}

Json Terminal::deal_json(const Deal& d) const {
    Json j;
    j["ticket"] = d.ticket;
    j["order"] = d.order;
    j["time"] = d.time_ms / 1000;
    j["time_msc"] = d.time_ms;
    j["type"] = d.type;
    j["entry"] = d.entry;
    j["magic"] = d.magic;
    j["position_id"] = d.position_id;
    j["reason"] = d.type == mql::kDealBalance ? 0 : 3;
    j["volume"] = d.volume;
    j["price"] = d.price;
    j["commission"] = d.commission;
    j["swap"] = d.swap;
    j["profit"] = d.profit;
    j["fee"] = 0.0;
    j["symbol"] = d.symbol;
    j["comment"] = d.comment;
    j["external_id"] = "";
    return j;
}

}  // namespace tandrel::sim::mt5
