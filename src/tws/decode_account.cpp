#include "tws/decoders.h"

namespace tandrel::tws::decode {

namespace {
// Multipliers travel as numbers in account messages; keep the text as the contract holds it.
std::string multiplier_text(FieldReader& r) {
    std::string text = r.next_string_copy();
    if (text == "0" || text == "0.0") text.clear();
    return text;
}
}  // namespace

msg::PositionData position(FieldReader& r) {
    r.skip();  // version (3)
    msg::PositionData m;
    auto& p = m.position;
    p.account = r.next_string_copy();
    auto& c = p.contract;
    c.conId = r.next_long();
    c.symbol = r.next_string_copy();
    c.secType = r.next_string_copy();
    c.lastTradeDateOrContractMonth = r.next_string_copy();
    c.strike = r.next_double();
    c.right = r.next_string_copy();
    c.multiplier = multiplier_text(r);
    c.exchange = r.next_string_copy();
    c.currency = r.next_string_copy();
    c.localSymbol = r.next_string_copy();
    c.tradingClass = r.next_string_copy();
    p.position = r.next_decimal();
    if (p.position == kUnsetDecimal) p.position = 0.0;
    p.avgCost = r.next_double();
    return m;
}

msg::PositionEnd position_end(FieldReader& r) {
    r.skip();
    return {};
}

msg::AccountValueData account_value(FieldReader& r) {
    r.skip();  // version (2)
    msg::AccountValueData m;
    m.value.tag = r.next_string_copy();
    m.value.value = r.next_string_copy();
    m.value.currency = r.next_string_copy();
    m.value.account = r.next_string_copy();
    return m;
}

msg::PortfolioValue portfolio_value(FieldReader& r) {
    r.skip();  // version (8)
    msg::PortfolioValue m;
    auto& item = m.item;
    auto& c = item.contract;
    c.conId = r.next_long();
    c.symbol = r.next_string_copy();
    c.secType = r.next_string_copy();
    c.lastTradeDateOrContractMonth = r.next_string_copy();
    c.strike = r.next_double();
    c.right = r.next_string_copy();
    c.multiplier = multiplier_text(r);
    c.primaryExchange = r.next_string_copy();
    c.currency = r.next_string_copy();
    c.localSymbol = r.next_string_copy();
    c.tradingClass = r.next_string_copy();
    item.position = r.next_decimal();
    if (item.position == kUnsetDecimal) item.position = 0.0;
    item.marketPrice = r.next_double();
    item.marketValue = r.next_double();
    item.averageCost = r.next_double();
    item.unrealizedPNL = r.next_double();
    item.realizedPNL = r.next_double();
    item.account = r.next_string_copy();
    return m;
}

msg::AccountUpdateTime account_update_time(FieldReader& r) {
    r.skip();
    return {r.next_string_copy()};
}

msg::AccountDownloadEnd account_download_end(FieldReader& r) {
    r.skip();
    return {r.next_string_copy()};
}

msg::AccountSummaryData account_summary(FieldReader& r) {
    r.skip();  // version
    msg::AccountSummaryData m;
    m.reqId = r.next_int();
    m.row.account = r.next_string_copy();
    m.row.tag = r.next_string_copy();
    m.row.value = r.next_string_copy();
    m.row.currency = r.next_string_copy();
    return m;
}

msg::AccountSummaryEnd account_summary_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

}  // namespace tandrel::tws::decode
