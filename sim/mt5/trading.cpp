// The trade server: checks of a trade request in the order a server makes them, the return
// code each failure produces, and the execution of deals, pending orders, removals and stop
// changes on hedging and netting accounts.
#include <algorithm>
#include <cmath>

#include "terminal.h"

namespace tandrel::sim::mt5 {

namespace {

// Turns a trade request, given as JSON, into changes to the balance, positions, pending orders and
// history, or into a refusal code that leaves all of those as they were. order_send is the main
// path: login, rate and Algo Trading gates, then validate, then execute, which hands deals to
// execute_deal. partial_fill wraps that path with a smaller volume, while order_check runs
// validate alone and adds a margin forecast. execute looks tickets and symbols up again without
// testing the result, so it must follow a validate that returned 0 for the same request and
// unchanged state.
constexpr double kEps = 1e-9;

// Code 0 is order_check's success; order_send replaces a 0 from validate with the code execute
// sets. The default branch gives an unlisted code a text too, so the answer's comment field is
// never built from a null pointer.
const char* retcode_comment(int code) {
    switch (code) {
        case 0: return "Done";
        case 10004: return "Requote";
        case 10006: return "Request rejected";
        case 10008: return "Order placed";
        case 10009: return "Request executed";
        case 10010: return "Request executed partially";
        case 10011: return "Request processing error";
        case 10012: return "Request canceled by timeout";
        case 10013: return "Invalid request";
        case 10014: return "Invalid volume";
        case 10015: return "Invalid price";
        case 10016: return "Invalid stops";
        case 10017: return "Trade disabled";
        case 10018: return "Market closed";
        case 10019: return "No money";
        case 10020: return "Prices changed";
        case 10021: return "No quotes";
        case 10024: return "Too frequent requests";
        case 10027: return "AutoTrading disabled by client";
        case 10030: return "Unsupported filling mode";
        case 10031: return "No connection";
        case 10035: return "Invalid order type";
        case 10036: return "Position already closed";
        case 10038: return "Invalid close volume";
        case 10042: return "Only long positions allowed";
        case 10043: return "Only short positions allowed";
        case 10044: return "Only position closing allowed";
        default: return "Unknown retcode";
    }
}

// A missing or non-numeric field reads as 0, and the callers rely on that: a volume or price of 0
// is then refused as 10014 or 10015, and an sl or tp of 0 means no stop.
double num(const Json& r, const char* key) {
    auto it = r.find(key);
    return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Floating values are truncated, so 5.0 from a caller reads as 5. Callers pass -1 as the default
// where 0 would be a real value: a deal without a type must not pass for a buy, which is 0.
long long integer(const Json& r, const char* key, long long def = 0) {
    auto it = r.find(key);
    if (it == r.end() || !it->is_number()) return def;
    return it->is_number_integer() ? it->get<long long>() : static_cast<long long>(it->get<double>());
}

// The quotient is compared with its nearest whole number because decimal steps are inexact in
// binary: 0.3 / 0.1 gives 2.9999999999999996, which must still count as 3 steps. Steps are counted
// from zero, not from volume_min, and a step of 0 or less lifts the rule.
bool on_step(double volume, double step) {
    if (step <= 0) return true;
    const double steps = volume / step;
    return std::fabs(steps - std::round(steps)) < 1e-7;
}

// Works for deal and pending types alike, because the buy types are 0, 2 and 4 and the sell types
// 1, 3 and 5.
bool is_buy(int type) { return type % 2 == 0; }

}  // namespace

// Sliding window of one second that also records the call when it is let through, so call it once
// per request. With a limit of 2, requests at 0 and 400 ms pass, one at 900 is refused, and one at
// 1000 passes because the entry at 0 has just dropped out. Refused requests are not recorded and
// so do not prolong the block.
bool Terminal::rate_limited() {
    if (settings_.max_orders_per_second <= 0) return false;
    const long long now = now_ms();
    std::erase_if(recent_trades_ms_, [&](long long t) { return t <= now - 1000; });
    if (static_cast<int>(recent_trades_ms_.size()) >= settings_.max_orders_per_second) return true;
    recent_trades_ms_.push_back(now);
    return false;
}

// Each answer built here, refusals included, uses up one request id. A null symbol is allowed and
// gives a bid and ask of 0.
Json Terminal::send_result(int retcode, const Json& request, long long deal, long long order, double volume,
                           double price, const Symbol* symbol) {
    return Json{{"retcode", retcode},
                {"deal", deal},
                {"order", order},
                {"volume", volume},
                {"price", price},
                {"bid", symbol ? symbol->bid : 0.0},
                {"ask", symbol ? symbol->ask : 0.0},
                {"comment", retcode_comment(retcode)},
                {"request_id", next_request_id_++},
                {"retcode_external", 0},
                {"request", request}};
}

// A refused trade is still a successful call: ok stays true and the reason is the retcode in the
// result. Only a request that is not an object fails the call itself.
CallAnswer Terminal::order_send(const Json& request) {
    CallAnswer a;
    if (!request.is_object()) {
        a.ok = false;
        a.last_error = {-2, "Terminal: Invalid params"};
        return a;
    }
    const Symbol* symbol = find_symbol(request.value("symbol", std::string()));
    int code = 0;
    // The first failing gate decides the code. The rate gate has a side effect, so its place
    // matters: a request sent while logged out leaves no mark in the window, but one refused later
    // by Algo Trading or by validate has already been counted.
    if (!terminal_.logged_in) code = 10031;
    else if (rate_limited()) code = 10024;
    else if (!terminal_.algo_trading) code = 10027;
    else code = validate(request, true);
    if (code != 0) {
        a.result = send_result(code, request, 0, 0, 0.0, 0.0, symbol);
        return a;
    }
    int retcode = 0;
    a.result = execute(request, retcode);
    return a;
}

CallAnswer Terminal::partial_fill(const Json& request, double fill_volume) {
    // Pending orders, removals and stop changes have no fill to cut short, so they take the normal
    // path.
    if (!request.is_object() || integer(request, "action") != mql::kActionDeal) return order_send(request);
    Json part = request;
    // The reduced volume goes through the full validation, so it must itself respect the symbol's
    // minimum and step. With a request for 0.10 and a fill of 0.03, the order, deal and position
    // are all booked for 0.03.
    part["volume"] = std::min(fill_volume, num(request, "volume"));
    CallAnswer a = order_send(part);
    // Only a deal that was executed is relabelled; a refusal keeps its own code. The caller's
    // request is put back so that the answer echoes the volume asked for, while the answer's
    // volume field shows what was filled.
    if (a.result.is_object() && a.result.value("retcode", 0) == 10009) {
        a.result["retcode"] = 10010;
        a.result["comment"] = retcode_comment(10010);
        a.result["request"] = request;
    }
    return a;
}

// Books nothing and takes no request id. Success is code 0 here, not 10009.
CallAnswer Terminal::order_check(const Json& request) {
    CallAnswer a;
    if (!request.is_object()) {
        a.ok = false;
        a.last_error = {-2, "Terminal: Invalid params"};
        return a;
    }
    const int code = !terminal_.algo_trading ? 10027 : validate(request, false);
    const Json account = account_json();
    double margin = account["margin"].get<double>();
    const Symbol* symbol = find_symbol(request.value("symbol", std::string()));
    // The margin forecast grows only for an accepted deal that names no position; otherwise the
    // figures describe the account as it stands.
    if (code == 0 && symbol && integer(request, "action") == mql::kActionDeal && integer(request, "position") == 0) {
        const int type = static_cast<int>(integer(request, "type"));
        margin += required_margin(*symbol, num(request, "volume"), is_buy(type) ? symbol->ask : symbol->bid);
    }
    const double equity = account["equity"].get<double>();
    a.result = Json{{"retcode", code},
                    {"balance", account_.balance},
                    {"equity", equity},
                    {"profit", account["profit"]},
                    {"margin", std::round(margin * 100.0) / 100.0},
                    {"margin_free", std::round((equity - margin) * 100.0) / 100.0},
                    {"margin_level", margin > 0 ? std::round(equity / margin * 10000.0) / 100.0 : 0.0},
                    {"comment", retcode_comment(code)},
                    {"request", request}};
    return a;
}

// Returns the code of the first failed check, so the order of the checks is part of the behaviour.
// Changes nothing, which lets order_check share it.
int Terminal::validate(const Json& request, bool executing) {
    const long long action = integer(request, "action", -1);
    // These two actions find their symbol through the pending order, so they are handled before
    // the request's own symbol is required.
    if (action == mql::kActionRemove || action == mql::kActionModify) {
        const long long ticket = integer(request, "order");
        auto it = std::find_if(orders_.begin(), orders_.end(), [&](const Order& o) { return o.ticket == ticket; });
        if (it == orders_.end()) return 10013;
        if (action == mql::kActionRemove) return 0;
        const Symbol* s = find_symbol(it->symbol);
        // A modification without a price keeps the order's price, but a missing sl or tp reads as
        // 0 and so clears that stop.
        const double price = request.contains("price") ? num(request, "price") : it->price_open;
        if (!s) return 10013;
        if (price <= 0) return 10015;
        return validate_stops(*s, it->type, price, num(request, "sl"), num(request, "tp"));
    }
    Symbol* symbol = find_symbol(request.value("symbol", std::string()));
    if (!symbol) return 10013;
    if (action == mql::kActionSltp) {
        const long long ticket = integer(request, "position");
        auto it = std::find_if(positions_.begin(), positions_.end(), [&](const Position& p) { return p.ticket == ticket; });
        if (it == positions_.end()) return 10036;
        if (it->symbol != symbol->name) return 10013;
        // Stops are measured from the price at which the position would close: the bid for a long
        // one, the ask for a short one.
        return validate_stops(*symbol, it->type, it->type == mql::kBuy ? symbol->bid : symbol->ask,
                              num(request, "sl"), num(request, "tp"));
    }
    if (action != mql::kActionDeal && action != mql::kActionPending) return 10013;
    if (!account_.trade_allowed || !account_.trade_expert) return 10017;
    return action == mql::kActionDeal ? validate_deal(request, *symbol) : validate_pending(request, *symbol);
}

int Terminal::validate_stops(const Symbol& symbol, int type, double price, double sl, double tp) {
    const double distance = symbol.stops_level * symbol.point();
    const double tolerance = symbol.point() / 2.0;
    if (is_buy(type)) {
        if (sl > 0 && sl > price - distance + tolerance) return 10016;
        if (tp > 0 && tp < price + distance - tolerance) return 10016;
    } else {
        if (sl > 0 && sl < price + distance - tolerance) return 10016;
        if (tp > 0 && tp > price - distance + tolerance) return 10016;
    }
    return 0;
}

int Terminal::validate_deal(const Json& request, const Symbol& symbol) {
    const long long type = integer(request, "type", -1);
    if (type != mql::kBuy && type != mql::kSell) return 10035;
    const long long ticket = integer(request, "position");
    const Position* target = nullptr;
    if (ticket != 0) {
        for (const Position& p : positions_) {
            if (p.ticket == ticket) target = &p;
        }
        if (!target) return 10036;
        // A deal that names a position must run against it; one of the same type would add to it
        // instead of closing it.
        if (target->symbol != symbol.name || target->type == type) return 10013;
    }
    bool closing = target != nullptr;
    // On a netting account a plain deal against the symbol's position also counts as closing,
    // although it names no ticket.
    if (!closing && account_.margin_mode == mql::kMarginNetting) {
        for (const Position& p : positions_) {
            if (p.symbol == symbol.name && p.type != type) closing = true;
        }
    }
    // A disabled symbol refuses closing deals too, while the three restricted modes below let them
    // through so that a position can still be left.
    if (symbol.trade_mode == mql::kTradeDisabled) return 10017;
    if (symbol.trade_mode == mql::kTradeCloseOnly && !closing) return 10044;
    if (symbol.trade_mode == mql::kTradeLongOnly && type == mql::kSell && !closing) return 10042;
    if (symbol.trade_mode == mql::kTradeShortOnly && type == mql::kBuy && !closing) return 10043;
    if (!symbol.session_open) return 10018;
    if (symbol.bid <= 0 || symbol.ask <= 0) return 10021;
    const double volume = num(request, "volume");
    if (volume <= 0 || volume < symbol.volume_min - kEps || volume > symbol.volume_max + kEps ||
        !on_step(volume, symbol.volume_step)) {
        return 10014;
    }
    // A named position cannot be closed for more than it holds, so a deal with a ticket never
    // reverses a position.
    if (target && volume > target->volume + kEps) return 10038;
    const long long filling = integer(request, "type_filling", mql::kFillFok);
    // The filling values and the symbol's flags are numbered differently (FOK is value 0 but flag
    // 1), so each value is matched with its own flag. Return has no flag and depends on the
    // execution mode.
    const bool filling_ok = (filling == mql::kFillFok && (symbol.filling_mode & mql::kFlagFok)) ||
                            (filling == mql::kFillIoc && (symbol.filling_mode & mql::kFlagIoc)) ||
                            (filling == mql::kFillReturn && symbol.trade_exemode != mql::kExecMarket);
    if (!filling_ok) return 10030;
    const double current = type == mql::kBuy ? symbol.ask : symbol.bid;
    // Only instant and request execution compare the caller's price with the market. With a point
    // of 0.01 and a deviation of 10, a price up to about 0.105 away is accepted and anything
    // further is a requote. In the other modes the price is ignored.
    if (symbol.trade_exemode == mql::kExecInstant || symbol.trade_exemode == mql::kExecRequest) {
        const double price = num(request, "price");
        if (price <= 0) return 10015;
        const double allowed = static_cast<double>(integer(request, "deviation")) * symbol.point();
        if (std::fabs(price - current) > allowed + symbol.point() / 2.0) return 10004;
    }
    // Only deals not counted as closing go on to the stops and free margin checks.
    if (closing) return 0;
    if (const int stops = validate_stops(symbol, static_cast<int>(type), type == mql::kBuy ? symbol.bid : symbol.ask,
                                         num(request, "sl"), num(request, "tp"));
        stops != 0) {
        return stops;
    }
    const Json account = account_json();
    if (required_margin(symbol, volume, current) > account["margin_free"].get<double>() + kEps) return 10019;
    return 0;
}

int Terminal::validate_pending(const Json& request, const Symbol& symbol) {
    const long long type = integer(request, "type", -1);
    // The four accepted types are numbered 2 to 5 without a gap, so a range test is enough; a
    // missing type reads as -1 and fails it.
    if (type < mql::kBuyLimit || type > mql::kSellStop) return 10035;
    if (symbol.trade_mode == mql::kTradeDisabled) return 10017;
    if (symbol.trade_mode == mql::kTradeCloseOnly) return 10044;
    if (!symbol.session_open) return 10018;
    const double volume = num(request, "volume");
    if (volume <= 0 || volume < symbol.volume_min - kEps || volume > symbol.volume_max + kEps ||
        !on_step(volume, symbol.volume_step)) {
        return 10014;
    }
    const long long filling = integer(request, "type_filling", mql::kFillReturn);
    const bool limit = type == mql::kBuyLimit || type == mql::kSellLimit;
    // Return is accepted for any symbol and is the default here, unlike for deals, where the
    // default is FOK. BOC is accepted for limit orders only.
    const bool filling_ok = filling == mql::kFillReturn ||
                            (filling == mql::kFillFok && (symbol.filling_mode & mql::kFlagFok)) ||
                            (filling == mql::kFillIoc && (symbol.filling_mode & mql::kFlagIoc)) ||
                            (filling == mql::kFillBoc && limit && (symbol.filling_mode & mql::kFlagBoc));
    if (!filling_ok) return 10030;
    const double price = num(request, "price");
    const double distance = symbol.stops_level * symbol.point();
    if (price <= 0) return 10015;
    // Each type must lie on its own side of the market. With bid 100.00, ask 100.10 and a distance
    // of 0.10, a buy limit may be at most 100.00, a buy stop at least 100.20, a sell limit at
    // least 100.10 and a sell stop at most 99.90.
    if ((type == mql::kBuyLimit && price > symbol.ask - distance) || (type == mql::kSellLimit && price < symbol.bid + distance) ||
        (type == mql::kBuyStop && price < symbol.ask + distance) || (type == mql::kSellStop && price > symbol.bid - distance)) {
        return 10015;
    }
    // The order's own price is the reference here, since its stops only matter once it has been
    // filled there.
    return validate_stops(symbol, static_cast<int>(type), price, num(request, "sl"), num(request, "tp"));
}

Json Terminal::execute(const Json& request, int& retcode) {
    const long long action = integer(request, "action");
    const long long now = now_ms();
    if (action == mql::kActionRemove || action == mql::kActionModify) {
        const long long ticket = integer(request, "order");
        auto it = std::find_if(orders_.begin(), orders_.end(), [&](const Order& o) { return o.ticket == ticket; });
        // Looked up before the order is erased, because the erase invalidates the iterator that
        // holds the symbol's name.
        const Symbol* s = find_symbol(it->symbol);
        if (action == mql::kActionRemove) {
            // The order is copied into the history before it leaves the pending list, so its
            // ticket stays traceable.
            Order done = *it;
            done.state = mql::kOrderCanceled;
            done.time_done_ms = now;
            history_orders_.push_back(done);
            orders_.erase(it);
        } else {
            if (request.contains("price")) it->price_open = num(request, "price");
            it->sl = num(request, "sl");
            it->tp = num(request, "tp");
        }
        retcode = 10009;
        return send_result(retcode, request, 0, ticket, 0.0, 0.0, s);
    }
    Symbol& symbol = *find_symbol(request.value("symbol", std::string()));
    if (action == mql::kActionSltp) {
        const long long ticket = integer(request, "position");
        for (Position& p : positions_) {
            if (p.ticket != ticket) continue;
            p.sl = num(request, "sl");
            p.tp = num(request, "tp");
            p.time_update_ms = now;
        }
        retcode = 10009;
        return send_result(retcode, request, 0, 0, 0.0, 0.0, &symbol);
    }
    // Orders and deals draw on one counter, so their tickets never collide. Removals,
    // modifications and stop changes have returned by now and use up none.
    const long long order_ticket = next_ticket_++;
    const int type = static_cast<int>(integer(request, "type"));
    const double volume = num(request, "volume");
    if (action == mql::kActionPending) {
        Order o;
        o.ticket = order_ticket;
        o.time_setup_ms = now;
        o.type = type;
        o.type_time = static_cast<int>(integer(request, "type_time"));
        o.type_filling = static_cast<int>(integer(request, "type_filling", mql::kFillReturn));
        o.magic = integer(request, "magic");
        o.volume_initial = o.volume_current = volume;
        o.price_open = num(request, "price");
        o.sl = num(request, "sl");
        o.tp = num(request, "tp");
        o.symbol = symbol.name;
        o.comment = request.value("comment", std::string());
        orders_.push_back(o);
        retcode = 10008;
        return send_result(retcode, request, 0, order_ticket, volume, o.price_open, &symbol);
    }
    const long long position = integer(request, "position");
    retcode = 10009;
    return execute_deal(request, symbol, type, volume, position ? std::optional<long long>(position) : std::nullopt,
                        order_ticket);
}

// Books the closing of part or all of a position: a deal of the opposite type, with its profit,
// swap and commission added to the balance. The position stays in the list even at volume 0, and
// the caller must remove or reuse it. The volume must not exceed the position's.
void Terminal::close_part(Position& pos, Symbol& symbol, double volume, double price, long long order_ticket,
                          const std::string& comment, long long magic, int entry, double commission) {
    Deal d;
    d.ticket = next_ticket_++;
    d.order = order_ticket;
    d.time_ms = now_ms();
    d.type = pos.type == mql::kBuy ? mql::kDealSell : mql::kDealBuy;
    d.entry = entry;
    d.magic = magic;
    d.position_id = pos.ticket;
    d.volume = volume;
    d.price = price;
    d.profit = profit_in_account_currency(symbol, pos.type, volume, pos.price_open, price);
    // The deal takes the closed share of the swap, so this must run before the volume is reduced.
    // Closing 0.10 of 0.30 with a swap of -1.50 books -0.50 and leaves -1.00 on the remaining
    // 0.20.
    d.swap = std::round(pos.swap * (volume / pos.volume) * 100.0) / 100.0;
    d.commission = commission;
    d.symbol = symbol.name;
    d.comment = comment;
    account_.balance = std::round((account_.balance + d.profit + d.swap + d.commission) * 100.0) / 100.0;
    pos.swap -= d.swap;
    // Rounding to eight decimals removes binary residue: 0.3 - 0.1 would otherwise leave
    // 0.19999999999999998.
    pos.volume = std::round((pos.volume - volume) * 1e8) / 1e8;
    pos.time_update_ms = d.time_ms;
    deals_.push_back(d);
}

// Fills at the current ask or bid, not at the requested price, then takes one of three ways: close
// or reverse a position, add to a netted one, or open a new one. Each way books one deal, and the
// filled order goes into the history in every case.
Json Terminal::execute_deal(const Json& request, Symbol& symbol, int type, double volume,
                            std::optional<long long> position, long long order_ticket) {
    const long long now = now_ms();
    const double price = type == mql::kBuy ? symbol.ask : symbol.bid;
    const std::string comment = request.value("comment", std::string());
    const long long magic = integer(request, "magic");
    Order order;
    order.ticket = order_ticket;
    order.time_setup_ms = order.time_done_ms = now;
    order.type = type;
    order.type_filling = static_cast<int>(integer(request, "type_filling", mql::kFillFok));
    order.state = mql::kOrderFilled;
    order.magic = magic;
    order.volume_initial = volume;
    order.price_open = price;
    order.symbol = symbol.name;
    order.comment = comment;

    auto open_position = [&](double open_volume, long long ticket) {
        Position p;
        p.ticket = ticket;
        p.time_ms = p.time_update_ms = now;
        p.type = type;
        p.magic = magic;
        p.volume = open_volume;
        p.price_open = price;
        p.sl = num(request, "sl");
        p.tp = num(request, "tp");
        p.symbol = symbol.name;
        p.comment = comment;
        positions_.push_back(p);
    };
    auto index_of = [&](auto pred) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < positions_.size(); ++i) {
            if (pred(positions_[i])) return i;
        }
        return std::nullopt;
    };
    // Erasing shifts the later positions and invalidates references into the list, so whatever is
    // needed from the position must be read first.
    auto drop_if_flat = [&](std::size_t i) {
        if (positions_[i].volume <= kEps) positions_.erase(positions_.begin() + static_cast<long>(i));
    };
    // Commission is a cost and therefore negative: 7 per lot on 0.10 lots gives -0.70. It is
    // computed once on the whole volume and charged with the deal, whether that opens or closes.
    const double commission = -std::round(symbol.commission_per_lot * volume * 100.0) / 100.0;
    auto opening_deal = [&](long long position_id, double deal_volume) {
        Deal d;
        d.ticket = next_ticket_++;
        d.order = order_ticket;
        d.time_ms = now;
        d.type = type == mql::kBuy ? mql::kDealBuy : mql::kDealSell;
        d.entry = mql::kEntryIn;
        d.magic = magic;
        d.position_id = position_id;
        d.volume = deal_volume;
        d.price = price;
        d.commission = commission;
        d.symbol = symbol.name;
        d.comment = comment;
        account_.balance = std::round((account_.balance + commission) * 100.0) / 100.0;
        deals_.push_back(d);
        return d.ticket;
    };

    long long deal_ticket = 0;
    // Stays empty on a hedging account, where deals without a ticket always open a new position,
    // even beside an opposite one.
    const auto netted = account_.margin_mode == mql::kMarginNetting
                            ? index_of([&](const Position& p) { return p.symbol == symbol.name; })
                            : std::nullopt;
    // A named ticket takes precedence over the netted position. Dereferencing the search for it
    // relies on validate_deal having found that ticket.
    if (position || (netted && positions_[*netted].type != type)) {
        const std::size_t i = position ? *index_of([&](const Position& p) { return p.ticket == *position; }) : *netted;
        Position& pos = positions_[i];
        order.position_id = pos.ticket;
        const double closed = std::min(volume, pos.volume);
        // A netted long of 0.10 met by a sell of 0.30 closes 0.10 and turns into a short of 0.20
        // at the deal's price, under the same ticket.
        const bool reversing = !position && volume > pos.volume + kEps;
        close_part(pos, symbol, closed, price, order_ticket, comment, magic,
                   reversing ? mql::kEntryInOut : mql::kEntryOut, commission);
        deal_ticket = deals_.back().ticket;
        if (reversing) {
            // The deal records the full volume only now, after close_part has worked out profit
            // and swap on the closed part alone.
            deals_.back().volume = volume;
            pos.type = type;
            pos.volume = std::round((volume - closed) * 1e8) / 1e8;
            pos.price_open = price;
            pos.sl = num(request, "sl");
            pos.tp = num(request, "tp");
        } else {
            drop_if_flat(i);
        }
    } else if (netted) {
        Position& pos = positions_[*netted];
        order.position_id = pos.ticket;
        const double total = pos.volume + volume;
        // Volume-weighted average: 0.10 at 100 plus 0.30 at 104 gives 103. It needs the old
        // volume, so it comes before the update below.
        pos.price_open = (pos.price_open * pos.volume + price * volume) / total;
        pos.volume = std::round(total * 1e8) / 1e8;
        pos.time_update_ms = now;
        deal_ticket = opening_deal(pos.ticket, volume);
    } else {
        // A new position takes the ticket of the order that opened it, while its deal gets the
        // next number: order and position 1000001, deal 1000002.
        order.position_id = order_ticket;
        open_position(volume, order_ticket);
        deal_ticket = opening_deal(order_ticket, volume);
    }
    history_orders_.push_back(order);
    return send_result(10009, request, deal_ticket, order_ticket, volume, price, &symbol);
}

}  // namespace tandrel::sim::mt5
