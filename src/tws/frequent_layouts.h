#pragma once
// The field layouts of the most frequent messages (ticks, account lines, summary rows, order
// statuses, executions, commission reports), each written once for either reader: FieldReader
// (wire.h), which throws naming the field, or FieldCursor (tws/field_cursor.h), which reads in
// one walk and only says whether it could. Each takes a reader positioned after the message id.
#include "tws/messages.h"
#include "tws/wire.h"

namespace tandrel::tws::layout {

template <typename Reader>
void tick_price(Reader& r, msg::TickPrice& m) {
    r.skip();  // version (3)
    m.reqId = r.next_int();
    m.tickType = r.next_int();
    m.price = r.next_double();
    m.size = r.next_decimal();
    m.attrMask = r.next_int();
}

template <typename Reader>
void tick_size(Reader& r, msg::TickSize& m) {
    r.skip();  // version
    m.reqId = r.next_int();
    m.tickType = r.next_int();
    m.size = r.next_decimal();
}

template <typename Reader>
void tick_generic(Reader& r, msg::TickGeneric& m) {
    r.skip();  // version
    m.reqId = r.next_int();
    m.tickType = r.next_int();
    m.value = r.next_double();
}

template <typename Reader>
void tick_string(Reader& r, msg::TickStringView& tick) {
    r.skip();  // version
    tick.reqId = r.next_int();
    tick.tickType = r.next_int();
    tick.value = r.next_string();
}

template <typename Reader>
void account_value(Reader& r, msg::AccountLineView& line) {
    r.skip();  // version (2)
    line.tag = r.next_string();
    line.value = r.next_string();
    line.currency = r.next_string();
    line.account = r.next_string();
}

template <typename Reader>
void account_summary(Reader& r, msg::AccountLineView& line) {
    r.skip();  // version
    line.summaryReqId = r.next_int();
    line.account = r.next_string();
    line.tag = r.next_string();
    line.value = r.next_string();
    line.currency = r.next_string();
}

template <typename Reader>
void commission_report(Reader& r, msg::CommissionReportView& report) {
    r.skip();  // version
    report.execId = r.next_string();
    report.commission = r.next_double();
    report.currency = r.next_string();
    report.realizedPNL = r.next_double_max();
    report.yield = r.next_double_max();
    report.yieldRedemptionDate = r.next_int();
}

template <typename Reader>
void order_status(Reader& r, msg::OrderStatusView& s) {
    s.orderId = r.next_long();
    s.status = r.next_string();
    s.filled = r.next_decimal();
    if (s.filled == kUnsetDecimal) s.filled = 0.0;
    s.remaining = r.next_decimal();
    if (s.remaining == kUnsetDecimal) s.remaining = 0.0;
    s.avgFillPrice = r.next_double();
    s.permId = r.next_long();
    s.parentId = r.next_long();
    s.lastFillPrice = r.next_double();
    s.clientId = r.next_int();
    s.whyHeld = r.next_string();
    s.mktCapPrice = r.next_double();
}

template <typename Reader>
void execution(Reader& r, const ServerFeatures& f, msg::ExecutionView& e) {
    e.reqId = r.next_int();
    e.orderId = r.next_long();
    e.conId = r.next_long();
    e.symbol = r.next_string();
    e.secType = r.next_string();
    e.lastTradeDateOrContractMonth = r.next_string();
    e.strike = r.next_double();
    e.right = r.next_string();
    e.multiplier = r.next_string();
    e.contractExchange = r.next_string();
    e.currency = r.next_string();
    e.localSymbol = r.next_string();
    e.tradingClass = r.next_string();
    e.execId = r.next_string();
    e.time = r.next_string();
    e.acctNumber = r.next_string();
    e.exchange = r.next_string();
    e.side = r.next_string();
    e.shares = r.next_decimal();
    if (e.shares == kUnsetDecimal) e.shares = 0.0;
    e.price = r.next_double();
    e.permId = r.next_long();
    e.clientId = r.next_int();
    e.liquidation = r.next_int();
    e.cumQty = r.next_decimal();
    if (e.cumQty == kUnsetDecimal) e.cumQty = 0.0;
    e.avgPrice = r.next_double();
    e.orderRef = r.next_string();
    e.evRule = r.next_string();
    e.evMultiplier = r.next_double_max();
    e.modelCode = r.next_string();
    e.lastLiquidity = r.next_int();
    if (f.has(Feature::pending_price_revision)) e.pendingPriceRevision = r.next_bool();
}

}  // namespace tandrel::tws::layout
