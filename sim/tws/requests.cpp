#include "requests.h"

#include "protocol.h"

namespace tandrel::sim::tws {

namespace {

// conId, symbol, secType, lastTradeDateOrContractMonth, strike, right, multiplier, exchange,
// primaryExch, currency, localSymbol, tradingClass: the contract head most requests share.
ContractFields read_contract(wire::FieldReader& r) {
    ContractFields c;
    c.con_id = r.next_long();
    c.symbol = r.next_string_copy();
    c.sec_type = r.next_string_copy();
    c.last_trade_date = r.next_string_copy();
    c.strike = std::string(r.next_string());
    c.right = r.next_string_copy();
    c.multiplier = r.next_string_copy();
    c.exchange = r.next_string_copy();
    c.primary_exchange = r.next_string_copy();
    c.currency = r.next_string_copy();
    c.local_symbol = r.next_string_copy();
    c.trading_class = r.next_string_copy();
    return c;
}

void skip_bag_legs(wire::FieldReader& r, const ContractFields& c) {
    if (c.sec_type != "BAG") return;
    const int legs = r.next_int();
    for (int i = 0; i < legs; ++i) r.skip(4);  // conId, ratio, action, exchange
}

}  // namespace

MktDataRequest decode_req_mkt_data(std::string_view payload, int v) {
    (void)v;
    wire::FieldReader r(payload);
    r.skip(2);  // message id, version
    MktDataRequest m;
    m.req_id = r.next_int();
    m.contract = read_contract(r);
    skip_bag_legs(r, m.contract);
    if (r.next_bool()) r.skip(3);  // delta-neutral contract
    m.generic_ticks = r.next_string_copy();
    m.snapshot = r.next_bool();
    m.regulatory_snapshot = r.next_bool();
    if (!r.at_end()) r.skip();  // mktDataOptions
    return m;
}

ContractDetailsRequest decode_req_contract_details(std::string_view payload, int v) {
    (void)v;
    wire::FieldReader r(payload);
    r.skip(2);
    ContractDetailsRequest m;
    m.req_id = r.next_int();
    m.contract = read_contract(r);
    r.next_bool();   // includeExpired
    m.contract.sec_id_type = r.next_string_copy();
    m.contract.sec_id = r.next_string_copy();
    // issuerId (176+) and anything newer are not needed to find a stock.
    return m;
}

HistoricalRequest decode_req_historical_data(std::string_view payload, int v) {
    (void)v;
    wire::FieldReader r(payload);
    r.skip(1);  // message id; no version field since server version 124
    HistoricalRequest m;
    m.req_id = r.next_int();
    m.contract = read_contract(r);
    r.next_bool();  // includeExpired
    m.end_date_time = r.next_string_copy();
    m.bar_size = r.next_string_copy();
    m.duration = r.next_string_copy();
    m.use_rth = r.next_bool();
    m.what_to_show = r.next_string_copy();
    m.format_date = r.next_int();
    skip_bag_legs(r, m.contract);
    m.keep_up_to_date = r.next_bool();
    if (!r.at_end()) r.skip();  // chartOptions
    return m;
}

CancelOrderRequest decode_cancel_order(std::string_view payload, int v) {
    wire::FieldReader r(payload);
    r.skip(1);
    if (v < feature::cme_tagging_fields) r.skip(1);  // version
    CancelOrderRequest m;
    m.order_id = r.next_int();
    // manualOrderCancelTime, RFQ fields and CME tags follow; none changes what is cancelled.
    return m;
}

AccountSummaryRequest decode_req_account_summary(std::string_view payload) {
    wire::FieldReader r(payload);
    r.skip(2);
    AccountSummaryRequest m;
    m.req_id = r.next_int();
    m.group = r.next_string_copy();
    m.tags = r.next_string_copy();
    return m;
}

AccountUpdatesRequest decode_req_account_updates(std::string_view payload) {
    wire::FieldReader r(payload);
    r.skip(2);
    AccountUpdatesRequest m;
    m.subscribe = r.next_bool();
    if (!r.at_end()) m.account = r.next_string_copy();
    return m;
}

ExecutionsRequest decode_req_executions(std::string_view payload) {
    wire::FieldReader r(payload);
    r.skip(2);
    ExecutionsRequest m;
    m.req_id = r.next_int();
    m.client_id = r.next_int();
    m.account = r.next_string_copy();
    m.time = r.next_string_copy();
    m.symbol = r.next_string_copy();
    m.sec_type = r.next_string_copy();
    m.exchange = r.next_string_copy();
    m.side = r.next_string_copy();
    return m;
}

int decode_single_int(std::string_view payload) {
    wire::FieldReader r(payload);
    r.skip(2);
    return r.next_int();
}

}  // namespace tandrel::sim::tws
