#include "tws/decoders.h"
#include "tws/frequent_layouts.h"

namespace tandrel::tws::decode {

namespace {
// Multipliers travel as numbers in account messages; keep the text as the contract holds it.
template <typename Reader>
std::string multiplier_text(Reader& r) {
    std::string text = r.next_string_copy();
    if (text == "0" || text == "0.0") text.clear();
    return text;
}

template <typename Reader>
msg::Boxed<msg::PositionData> read_position(Reader& r) {
    r.skip();  // version (3)
    auto boxed = msg::new_record<msg::PositionData>();
    auto& m = *boxed;
    auto& p = m.position;
    r.next_string_into(p.account);
    auto& c = p.contract;
    c.conId = r.next_long();
    r.next_string_into(c.symbol);
    r.next_string_into(c.secType);
    r.next_string_into(c.lastTradeDateOrContractMonth);
    c.strike = r.next_double();
    r.next_string_into(c.right);
    c.multiplier = multiplier_text(r);
    r.next_string_into(c.exchange);
    r.next_string_into(c.currency);
    r.next_string_into(c.localSymbol);
    r.next_string_into(c.tradingClass);
    p.position = r.next_decimal();
    if (p.position == kUnsetDecimal) p.position = 0.0;
    p.avgCost = r.next_double();
    return boxed;
}

template <typename Reader>
msg::Boxed<msg::PortfolioValue> read_portfolio_value(Reader& r) {
    r.skip();  // version (8)
    auto boxed = msg::new_record<msg::PortfolioValue>();
    auto& m = *boxed;
    auto& item = m.item;
    auto& c = item.contract;
    c.conId = r.next_long();
    r.next_string_into(c.symbol);
    r.next_string_into(c.secType);
    r.next_string_into(c.lastTradeDateOrContractMonth);
    c.strike = r.next_double();
    r.next_string_into(c.right);
    c.multiplier = multiplier_text(r);
    r.next_string_into(c.primaryExchange);
    r.next_string_into(c.currency);
    r.next_string_into(c.localSymbol);
    r.next_string_into(c.tradingClass);
    item.position = r.next_decimal();
    if (item.position == kUnsetDecimal) item.position = 0.0;
    item.marketPrice = r.next_double();
    item.marketValue = r.next_double();
    item.averageCost = r.next_double();
    item.unrealizedPNL = r.next_double();
    item.realizedPNL = r.next_double();
    r.next_string_into(item.account);
    return boxed;
}

}  // namespace

msg::Boxed<msg::PositionData> position(FieldReader& r) { return read_position(r); }
msg::Boxed<msg::PositionData> position(FieldCursor& r) { return read_position(r); }
msg::Boxed<msg::PortfolioValue> portfolio_value(FieldReader& r) { return read_portfolio_value(r); }
msg::Boxed<msg::PortfolioValue> portfolio_value(FieldCursor& r) { return read_portfolio_value(r); }

msg::PositionEnd position_end(FieldReader& r) {
    r.skip();
    return {};
}

void account_value_view(FieldReader& r, msg::AccountLineView& line) { layout::account_value(r, line); }


msg::AccountUpdateTime account_update_time(FieldReader& r) {
    r.skip();
    return {r.next_string_copy()};
}

msg::AccountDownloadEnd account_download_end(FieldReader& r) {
    r.skip();
    return {r.next_string_copy()};
}

void account_summary_view(FieldReader& r, msg::AccountLineView& line) { layout::account_summary(r, line); }

msg::AccountSummaryEnd account_summary_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

}  // namespace tandrel::tws::decode
