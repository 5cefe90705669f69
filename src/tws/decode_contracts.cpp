#include "tws/decoders.h"

namespace tandrel::tws::decode {

msg::ContractData contract_data(FieldReader& r, const ServerFeatures& f) {
    msg::ContractData m;
    if (!f.has(Feature::size_rules)) r.skip();  // version
    m.reqId = r.next_int();
    auto& d = m.details;
    auto& c = d.contract;
    c.symbol = r.next_string_copy();
    c.secType = r.next_string_copy();
    c.lastTradeDateOrContractMonth = r.next_string_copy();
    if (f.has(Feature::last_trade_date)) d.lastTradeDate = r.next_string_copy();
    c.strike = r.next_double();
    c.right = r.next_string_copy();
    c.exchange = r.next_string_copy();
    c.currency = r.next_string_copy();
    c.localSymbol = r.next_string_copy();
    d.marketName = r.next_string_copy();
    c.tradingClass = r.next_string_copy();
    c.conId = r.next_long();
    d.minTick = r.next_double();
    if (!f.has(Feature::size_rules)) r.skip();  // mdSizeMultiplier, no longer used
    c.multiplier = r.next_string_copy();
    d.orderTypes = r.next_string_copy();
    d.validExchanges = r.next_string_copy();
    d.priceMagnifier = r.next_int();
    d.underConId = r.next_long();
    d.longName = r.next_string_copy();
    c.primaryExchange = r.next_string_copy();
    d.contractMonth = r.next_string_copy();
    d.industry = r.next_string_copy();
    d.category = r.next_string_copy();
    d.subcategory = r.next_string_copy();
    d.timeZoneId = r.next_string_copy();
    d.tradingHours = r.next_string_copy();
    d.liquidHours = r.next_string_copy();
    d.evRule = r.next_string_copy();
    d.evMultiplier = r.next_double();
    const int sec_ids = read_count(r, 2);
    for (int i = 0; i < sec_ids; ++i) {
        TagValue tv;
        tv.tag = r.next_string_copy();
        tv.value = r.next_string_copy();
        d.secIdList.push_back(std::move(tv));
    }
    d.aggGroup = r.next_int();
    d.underSymbol = r.next_string_copy();
    d.underSecType = r.next_string_copy();
    d.marketRuleIds = r.next_string_copy();
    d.realExpirationDate = r.next_string_copy();
    d.stockType = r.next_string_copy();
    if (f.has(Feature::size_rules)) {
        d.minSize = r.next_decimal();
        d.sizeIncrement = r.next_decimal();
        d.suggestedSizeIncrement = r.next_decimal();
    } else {
        r.skip();  // sizeMinTick, no longer used
    }
    if (f.has(Feature::fund_data_fields) && c.secType == "FUND") r.skip(17);
    if (f.has(Feature::ineligibility_reasons)) {
        const int reasons = read_count(r, 2);
        r.skip(static_cast<std::size_t>(reasons) * 2);
    }
    return m;
}

msg::ContractDataEnd contract_data_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

}  // namespace tandrel::tws::decode
