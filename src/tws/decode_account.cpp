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

msg::Boxed<msg::PositionData> position(FieldReader& r) {
    r.skip();  // version (3)
    auto boxed = std::make_unique<msg::PositionData>();
    auto& m = *boxed;
    auto& p = m.position;
    p.account.assign(r.next_string());
    auto& c = p.contract;
    c.conId = r.next_long();
    c.symbol.assign(r.next_string());
    c.secType.assign(r.next_string());
    c.lastTradeDateOrContractMonth.assign(r.next_string());
    c.strike = r.next_double();
    c.right.assign(r.next_string());
    c.multiplier = multiplier_text(r);
    c.exchange.assign(r.next_string());
    c.currency.assign(r.next_string());
    c.localSymbol.assign(r.next_string());
    c.tradingClass.assign(r.next_string());
    p.position = r.next_decimal();
    if (p.position == kUnsetDecimal) p.position = 0.0;
    p.avgCost = r.next_double();
    return boxed;
}

msg::PositionEnd position_end(FieldReader& r) {
    r.skip();
    return {};
}

msg::AccountValueData account_value(FieldReader& r) {
    r.skip();  // version (2)
    msg::AccountValueData m;
    m.value.tag.assign(r.next_string());
    m.value.value.assign(r.next_string());
    m.value.currency.assign(r.next_string());
    m.value.account.assign(r.next_string());
    return m;
}

msg::Boxed<msg::PortfolioValue> portfolio_value(FieldReader& r) {
    r.skip();  // version (8)
    auto boxed = std::make_unique<msg::PortfolioValue>();
    auto& m = *boxed;
    auto& item = m.item;
    auto& c = item.contract;
    c.conId = r.next_long();
    c.symbol.assign(r.next_string());
    c.secType.assign(r.next_string());
    c.lastTradeDateOrContractMonth.assign(r.next_string());
    c.strike = r.next_double();
    c.right.assign(r.next_string());
    c.multiplier = multiplier_text(r);
    c.primaryExchange.assign(r.next_string());
    c.currency.assign(r.next_string());
    c.localSymbol.assign(r.next_string());
    c.tradingClass.assign(r.next_string());
    item.position = r.next_decimal();
    if (item.position == kUnsetDecimal) item.position = 0.0;
    item.marketPrice = r.next_double();
    item.marketValue = r.next_double();
    item.averageCost = r.next_double();
    item.unrealizedPNL = r.next_double();
    item.realizedPNL = r.next_double();
    item.account.assign(r.next_string());
    return boxed;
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
    m.row.account.assign(r.next_string());
    m.row.tag.assign(r.next_string());
    m.row.value.assign(r.next_string());
    m.row.currency.assign(r.next_string());
    return m;
}

msg::AccountSummaryEnd account_summary_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

}  // namespace tandrel::tws::decode
