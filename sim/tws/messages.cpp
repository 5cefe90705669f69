#include "messages.h"

#include <cmath>

#include <fmt/format.h>

#include "protocol.h"

namespace tandrel::sim::tws {

namespace {

// Contract fields as openOrder, executions and positions carry them: conId, symbol, secType,
// lastTradeDate, strike, right (then the callers' multiplier, exchange, ...).
void add_contract_head(FieldWriter& w, const Instrument* ins, const OrderTicket* t) {
    if (ins) {
        w.add_int(ins->info.con_id).add_string(ins->info.symbol).add_string(ins->info.sec_type)
            .add_string(ins->info.expiry).add_double(ins->info.strike).add_string(ins->info.right);
    } else {
        w.add_int(t ? t->contract.con_id : 0).add_string(t ? t->contract.symbol : "").add_string("STK")
            .add_string("").add_double(0).add_string("");
    }
}

// A stock's multiplier travels empty; a derivative's as its number.
std::string multiplier_text(const Instrument& ins) {
    return ins.info.sec_type == "STK" ? std::string() : fmt::format("{:g}", ins.info.multiplier);
}

// The 11 contract fields of positions, portfolio lines and executions.
void add_contract(FieldWriter& w, const Instrument& ins, const std::string& exchange) {
    add_contract_head(w, &ins, nullptr);
    w.add_string(multiplier_text(ins)).add_string(exchange).add_string(ins.info.currency)
        .add_string(ins.info.local_symbol.empty() ? ins.info.symbol : ins.info.local_symbol)
        .add_string(ins.info.trading_class);
}

}  // namespace

FieldWriter msg_error(int v, long long id, int code, std::string_view text) {
    FieldWriter w;
    w.add_int(out::err_msg).add_int(2).add_int(id).add_int(code).add_string(text);
    if (v >= feature::advanced_order_reject) w.add_string("");
    return w;
}

FieldWriter msg_managed_accounts(const std::vector<std::string>& accounts) {
    std::string list;
    for (const auto& a : accounts) {
        if (!list.empty()) list += ',';
        list += a;
    }
    FieldWriter w;
    w.add_int(out::managed_accts).add_int(1).add_string(list);
    return w;
}

FieldWriter msg_next_valid_id(int id) {
    FieldWriter w;
    w.add_int(out::next_valid_id).add_int(1).add_int(id);
    return w;
}

FieldWriter msg_current_time(long long unix_seconds) {
    FieldWriter w;
    w.add_int(out::current_time).add_int(1).add_int(unix_seconds);
    return w;
}

FieldWriter msg_open_order(int v, const SimOrder& o, const Instrument* ins) {
    const OrderTicket& t = o.ticket;
    FieldWriter w;
    w.add_int(out::open_order).add_int(t.order_id);
    add_contract_head(w, ins, &t);
    w.add_string(ins ? multiplier_text(*ins) : t.contract.multiplier)
        .add_string(t.contract.exchange.empty() ? "SMART" : t.contract.exchange)
        .add_string(ins ? ins->info.currency : t.contract.currency)
        .add_string(ins ? (ins->info.local_symbol.empty() ? ins->info.symbol : ins->info.local_symbol)
                        : t.contract.symbol)
        .add_string(ins ? ins->info.trading_class : t.contract.trading_class);
    w.add_string(t.action);
    // A cash-quantity order shows the shares it bought once they are known.
    w.add_decimal(o.cash_order ? o.quantity : (is_unset(t.total_quantity) ? 0.0 : t.total_quantity));
    w.add_string(t.order_type).add_double_max(t.lmt_price).add_double_max(t.aux_price);
    w.add_string(t.tif.empty() ? "DAY" : t.tif).add_string(t.oca_group).add_string(o.account)
        .add_string(t.open_close).add_int(t.origin).add_string(t.order_ref);
    w.add_int(o.client_id).add_int(o.perm_id);
    w.add_bool(t.outside_rth).add_int(t.hidden ? 1 : 0).add_double(0);  // discretionaryAmt
    w.add_string(t.good_after_time);
    w.add_string("");  // sharesAllocation
    w.add_string("").add_string("").add_string("");  // faGroup, faMethod, faPercentage
    if (v < feature::fa_profile_desupport) w.add_string("");
    w.add_string("");  // modelCode
    w.add_string(t.good_till_date);
    w.add_string("").add_unset().add_string("");  // rule80A, percentOffset, settlingFirm
    w.add_int(0).add_string("").add_int(-1);      // shortSaleSlot, designatedLocation, exemptCode
    w.add_int(0);                                 // auctionStrategy
    w.add_unset().add_unset().add_unset();        // startingPrice, stockRefPrice, delta
    w.add_unset().add_unset();                    // stockRangeLower, stockRangeUpper
    w.add_unset();                                // displaySize
    w.add_bool(false).add_bool(false).add_bool(false);  // blockOrder, sweepToFill, allOrNone
    w.add_unset();                                      // minQty
    w.add_int(t.oca_type);
    w.add_bool(false).add_bool(false);  // eTradeOnly, firmQuoteOnly
    w.add_unset();                      // nbboPriceCap
    w.add_int(t.parent_id).add_int(0);  // parentId, triggerMethod
    w.add_unset().add_int(0).add_string("").add_unset();  // volatility, type, deltaNeutralOrderType, auxPrice
    w.add_int(0).add_int(0);  // continuousUpdate, referencePriceType
    w.add_double_max(o.ticket.order_type == "TRAIL" && !is_unset(o.trail_stop) ? o.trail_stop : t.trail_stop_price);
    w.add_double_max(t.trailing_percent);
    w.add_unset().add_unset();           // basisPoints, basisPointsType
    w.add_string("").add_int(0).add_int(0);  // comboLegsDescription, comboLegs, orderComboLegs
    w.add_int(0);                        // smartComboRoutingParams
    w.add_unset().add_unset().add_unset();  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
    w.add_string("");                       // hedgeType
    w.add_bool(false);                      // optOutSmartRouting
    w.add_string("").add_string("");        // clearingAccount, clearingIntent
    w.add_bool(false);                      // notHeld
    w.add_bool(false);                      // deltaNeutralContract
    w.add_string("");                       // algoStrategy
    w.add_bool(false);                      // solicited
    w.add_bool(t.what_if).add_string(o.status);
    for (int i = 0; i < 9; ++i) w.add_string("");  // margin before/change/after
    w.add_unset().add_unset().add_unset().add_string("").add_string("");  // commissions, currency, warning
    w.add_bool(false).add_bool(false);  // randomizeSize, randomizePrice
    w.add_int(0);                       // conditions
    w.add_string("").add_unset().add_unset().add_unset();  // adjustedOrderType, triggerPrice, trailStopPrice, lmtPriceOffset
    w.add_unset().add_unset().add_unset().add_int(0);      // adjusted stop, stop limit, trailing amount, unit
    w.add_string("").add_string("").add_string("");        // softDollarTier name, value, display name
    w.add_double_max(t.cash_qty);
    w.add_bool(false).add_bool(false).add_bool(false);  // dontUseAutoPriceForHedge, isOmsContainer, discretionaryUpToLimitPrice
    w.add_bool(false);                                  // usePriceMgmtAlgo
    w.add_unset().add_unset();                          // duration, postToAts
    w.add_bool(false);                                  // autoCancelParent
    w.add_unset().add_unset().add_unset().add_unset().add_unset();  // peg best / peg mid attributes
    if (v >= feature::customer_account) w.add_string("");
    if (v >= feature::professional_customer) w.add_bool(false);
    if (v >= feature::bond_accrued_interest) w.add_string("");
    if (v >= feature::include_overnight) w.add_bool(false);
    if (v >= feature::cme_tagging_fields_in_open_order) w.add_string("").add_unset();
    return w;
}

FieldWriter msg_completed_order(int v, const SimOrder& o, const Instrument* ins) {
    const OrderTicket& t = o.ticket;
    FieldWriter w;
    w.add_int(out::completed_order);
    add_contract_head(w, ins, &t);
    w.add_string(ins ? multiplier_text(*ins) : t.contract.multiplier)
        .add_string(t.contract.exchange.empty() ? "SMART" : t.contract.exchange)
        .add_string(ins ? ins->info.currency : t.contract.currency)
        .add_string(ins ? (ins->info.local_symbol.empty() ? ins->info.symbol : ins->info.local_symbol)
                        : t.contract.symbol)
        .add_string(ins ? ins->info.trading_class : t.contract.trading_class);
    w.add_string(t.action);
    w.add_decimal(o.cash_order ? o.quantity : (is_unset(t.total_quantity) ? 0.0 : t.total_quantity));
    w.add_string(t.order_type).add_double_max(t.lmt_price).add_double_max(t.aux_price);
    w.add_string(t.tif.empty() ? "DAY" : t.tif).add_string(t.oca_group).add_string(o.account)
        .add_string(t.open_close).add_int(t.origin).add_string(t.order_ref);
    w.add_int(o.perm_id);
    w.add_bool(t.outside_rth).add_int(t.hidden ? 1 : 0).add_double(0);  // discretionaryAmt
    w.add_string(t.good_after_time);
    w.add_string("").add_string("").add_string("");  // faGroup, faMethod, faPercentage
    if (v < feature::fa_profile_desupport) w.add_string("");
    w.add_string("");  // modelCode
    w.add_string(t.good_till_date);
    w.add_string("").add_unset().add_string("");  // rule80A, percentOffset, settlingFirm
    w.add_int(0).add_string("").add_int(-1);      // shortSaleSlot, designatedLocation, exemptCode
    w.add_unset().add_unset().add_unset();        // startingPrice, stockRefPrice, delta
    w.add_unset().add_unset();                    // stockRangeLower, stockRangeUpper
    w.add_unset();                                // displaySize
    w.add_bool(false).add_bool(false);            // sweepToFill, allOrNone
    w.add_unset();                                // minQty
    w.add_int(t.oca_type).add_int(0);             // ocaType, triggerMethod
    w.add_unset().add_int(0).add_string("").add_unset();  // volatility, type, deltaNeutralOrderType, auxPrice
    w.add_int(0).add_int(0);                              // continuousUpdate, referencePriceType
    w.add_double_max(o.ticket.order_type == "TRAIL" && !is_unset(o.trail_stop) ? o.trail_stop : t.trail_stop_price);
    w.add_double_max(t.trailing_percent);
    w.add_string("").add_int(0).add_int(0);  // comboLegsDescription, comboLegs, orderComboLegs
    w.add_int(0);                            // smartComboRoutingParams
    w.add_unset().add_unset().add_unset();   // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
    w.add_string("");                        // hedgeType
    w.add_string("").add_string("");         // clearingAccount, clearingIntent
    w.add_bool(false);                       // notHeld
    w.add_bool(false);                       // deltaNeutralContract
    w.add_string("");                        // algoStrategy
    w.add_bool(false);                       // solicited
    w.add_string(o.status);
    w.add_bool(false).add_bool(false);  // randomizeSize, randomizePrice
    w.add_int(0);                       // conditions
    w.add_unset().add_unset();          // trailStopPrice, lmtPriceOffset
    w.add_double_max(t.cash_qty);
    w.add_bool(false).add_bool(false);  // dontUseAutoPriceForHedge, isOmsContainer
    w.add_string("");                   // autoCancelDate
    w.add_decimal(o.filled);
    w.add_int(0);                       // refFuturesConId
    w.add_bool(false);                  // autoCancelParent
    w.add_string("");                   // shareholder
    w.add_bool(false).add_bool(false);  // imbalanceOnly, routeMarketableToBbo
    w.add_int(0);                       // parentPermId
    w.add_string(o.done_unix > 0 ? ny_date_time(o.done_unix) : "");
    w.add_string(o.status);             // completedStatus
    w.add_unset().add_unset().add_unset().add_unset().add_unset();  // peg best / peg mid attributes
    if (v >= feature::customer_account) w.add_string("");
    if (v >= feature::professional_customer) w.add_bool(false);
    return w;
}

FieldWriter msg_completed_orders_end() {
    FieldWriter w;
    w.add_int(out::completed_orders_end);
    return w;
}

FieldWriter msg_open_order_end() {
    FieldWriter w;
    w.add_int(out::open_order_end).add_int(1);
    return w;
}

FieldWriter msg_order_status(int v, const SimOrder& o) {
    (void)v;
    FieldWriter w;
    w.add_int(out::order_status).add_int(o.ticket.order_id).add_string(o.status);
    w.add_decimal(o.filled).add_decimal(o.remaining());
    w.add_double(o.avg_fill_price).add_int(o.perm_id).add_int(o.ticket.parent_id).add_double(o.last_fill_price);
    w.add_int(o.client_id).add_string("").add_double(0);  // whyHeld, mktCapPrice
    return w;
}

FieldWriter msg_execution(int v, int req_id, const Execution& e, const Instrument* ins) {
    FieldWriter w;
    w.add_int(out::execution_data).add_int(req_id).add_int(e.order_id);
    if (ins) {
        add_contract(w, *ins, ins->info.sec_type == "STK" ? "ISLAND" : ins->info.exchange);
    } else {
        w.add_int(0).add_string(e.symbol).add_string("STK").add_string("").add_double(0).add_string("")
            .add_string("").add_string("ISLAND").add_string("USD").add_string(e.symbol).add_string(e.symbol);
    }
    w.add_string(e.exec_id).add_string(ny_date_time(e.time_unix)).add_string(e.account)
        .add_string(ins && ins->info.sec_type != "STK" ? ins->info.exchange : "ISLAND")
        .add_string(e.side).add_decimal(e.shares).add_double(e.price).add_int(e.perm_id).add_int(e.client_id)
        .add_int(0)  // liquidation
        .add_decimal(e.cum_qty).add_double(e.avg_price).add_string(e.order_ref)
        .add_string("").add_unset()  // evRule, evMultiplier
        .add_string("")              // modelCode
        .add_int(1);                 // lastLiquidity: added
    if (v >= feature::pending_price_revision) w.add_bool(false);
    return w;
}

FieldWriter msg_execution_end(int req_id) {
    FieldWriter w;
    w.add_int(out::execution_data_end).add_int(1).add_int(req_id);
    return w;
}

FieldWriter msg_commission_report(const Execution& e) {
    FieldWriter w;
    // TWS writes an unset realised P&L and yield as the largest double, not as an empty field.
    w.add_int(out::commission_report).add_int(1).add_string(e.exec_id).add_double(e.commission)
        .add_string("USD").add_double(is_unset(e.realized) ? wire::kUnsetDouble : e.realized)
        .add_double(wire::kUnsetDouble).add_int(0);
    return w;
}

FieldWriter msg_position(const std::string& account, const Instrument& ins, double quantity, double avg_cost) {
    FieldWriter w;
    w.add_int(out::position).add_int(3).add_string(account);
    add_contract(w, ins, ins.info.sec_type == "STK" ? "SMART" : ins.info.exchange);
    w.add_decimal(quantity).add_double(avg_cost);
    return w;
}

FieldWriter msg_position_end() {
    FieldWriter w;
    w.add_int(out::position_end).add_int(1);
    return w;
}

FieldWriter msg_account_value(const ValueRow& row, const std::string& account) {
    FieldWriter w;
    w.add_int(out::acct_value).add_int(2).add_string(row.tag).add_string(row.value).add_string(row.currency)
        .add_string(account);
    return w;
}

FieldWriter msg_portfolio(const Instrument& ins, const Holding& h, double mark, const std::string& account) {
    FieldWriter w;
    w.add_int(out::portfolio_value).add_int(8);
    add_contract(w, ins, ins.info.primary_exchange);
    // Prices per unit, values per position: a derivative's value is price x multiplier.
    const double value = h.quantity * mark * ins.info.multiplier;
    const double unrealized = h.quantity == 0 ? 0.0 : value - h.quantity * h.avg_cost;
    w.add_decimal(h.quantity).add_double(mark).add_double(std::round(value * 100) / 100)
        .add_double(h.avg_cost).add_double(std::round(unrealized * 100) / 100)
        .add_double(std::round(h.realized * 100) / 100).add_string(account);
    return w;
}

FieldWriter msg_account_time(std::string_view hhmm) {
    FieldWriter w;
    w.add_int(out::acct_update_time).add_int(1).add_string(hhmm);
    return w;
}

FieldWriter msg_account_download_end(const std::string& account) {
    FieldWriter w;
    w.add_int(out::acct_download_end).add_int(1).add_string(account);
    return w;
}

FieldWriter msg_account_summary(int req_id, const std::string& account, const ValueRow& row) {
    FieldWriter w;
    w.add_int(out::account_summary).add_int(1).add_int(req_id).add_string(account).add_string(row.tag)
        .add_string(row.value).add_string(row.currency);
    return w;
}

FieldWriter msg_account_summary_end(int req_id) {
    FieldWriter w;
    w.add_int(out::account_summary_end).add_int(1).add_int(req_id);
    return w;
}

FieldWriter msg_contract_data(int v, int req_id, const Instrument& ins) {
    const SymbolConfig& s = ins.info;
    FieldWriter w;
    w.add_int(out::contract_data);
    if (v < feature::size_rules) w.add_int(8);
    w.add_int(req_id).add_string(s.symbol).add_string("STK").add_string("");
    if (v >= feature::last_trade_date) w.add_string("");
    w.add_double(0).add_string("").add_string("SMART").add_string(s.currency).add_string(s.symbol)
        .add_string(s.trading_class).add_string(s.trading_class).add_int(s.con_id).add_double(s.min_tick);
    if (v < feature::size_rules) w.add_int(1);  // mdSizeMultiplier
    w.add_string("");  // multiplier
    w.add_string("ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET,CASHQTY,DAY,DIS,GAT,GTC,GTD,"
                 "IOC,LIT,LMT,MIT,MKT,MOC,NONALGO,OCA,REL,RTH,SCALE,STP,STPLMT,TRAIL,TRAILLIT,"
                 "TRAILLMT,WHATIF");
    w.add_string("SMART,AMEX,NYSE,ARCA,BATS,IEX,ISLAND," + s.primary_exchange);
    w.add_int(1).add_int(0);  // priceMagnifier, underConId
    w.add_string(s.long_name).add_string(s.primary_exchange);
    w.add_string("").add_string("Technology").add_string("Computers").add_string("Computers")
        .add_string("US/Eastern")
        .add_string("20240105:0400-20240105:2000;20240106:CLOSED")
        .add_string("20240105:0930-20240105:1600;20240106:CLOSED");
    w.add_string("").add_unset();  // evRule, evMultiplier
    w.add_int(1).add_string("ISIN").add_string("US" + std::to_string(s.con_id));
    w.add_int(1);  // aggGroup
    w.add_string("").add_string("");  // underSymbol, underSecType
    w.add_string("26,26,26,26,26,26,26");  // marketRuleIds
    w.add_string("");                       // realExpirationDate
    w.add_string("COMMON");                 // stockType
    if (v < feature::size_rules) {
        w.add_decimal(0.0001);  // sizeMinTick
    } else {
        w.add_decimal(0.0001).add_decimal(0.0001).add_decimal(100);  // minSize, sizeIncrement, suggested
    }
    if (v >= feature::ineligibility_reasons) w.add_int(0);
    return w;
}

FieldWriter msg_contract_data_end(int req_id) {
    FieldWriter w;
    w.add_int(out::contract_data_end).add_int(1).add_int(req_id);
    return w;
}

FieldWriter msg_tick_price(int req_id, int tick_type, double price, double size, int attrib_mask) {
    FieldWriter w;
    w.add_int(out::tick_price).add_int(6).add_int(req_id).add_int(tick_type).add_double(price)
        .add_decimal(size).add_int(attrib_mask);
    return w;
}

FieldWriter msg_tick_size(int req_id, int tick_type, double size) {
    FieldWriter w;
    w.add_int(out::tick_size).add_int(6).add_int(req_id).add_int(tick_type).add_decimal(size);
    return w;
}

FieldWriter msg_tick_string(int req_id, int tick_type, std::string_view value) {
    FieldWriter w;
    w.add_int(out::tick_string).add_int(6).add_int(req_id).add_int(tick_type).add_string(value);
    return w;
}

FieldWriter msg_tick_req_params(int req_id, double min_tick, std::string_view bbo_exchange, int permissions) {
    FieldWriter w;
    w.add_int(out::tick_req_params).add_int(req_id).add_double(min_tick).add_string(bbo_exchange).add_int(permissions);
    return w;
}

FieldWriter msg_tick_snapshot_end(int req_id) {
    FieldWriter w;
    w.add_int(out::tick_snapshot_end).add_int(1).add_int(req_id);
    return w;
}

FieldWriter msg_market_data_type(int req_id, int type) {
    FieldWriter w;
    w.add_int(out::market_data_type).add_int(1).add_int(req_id).add_int(type);
    return w;
}

FieldWriter msg_historical_data(int req_id, const std::string& start, const std::string& end,
                                const std::vector<Bar>& bars) {
    FieldWriter w;
    w.add_int(out::historical_data).add_int(req_id).add_string(start).add_string(end)
        .add_int(static_cast<long long>(bars.size()));
    for (const auto& b : bars) {
        w.add_string(b.date).add_double(b.open).add_double(b.high).add_double(b.low).add_double(b.close)
            .add_decimal(b.volume).add_decimal(b.wap).add_int(b.count);
    }
    return w;
}

}  // namespace tandrel::sim::tws
