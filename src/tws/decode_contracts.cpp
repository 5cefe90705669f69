#include "tws/decoders.h"

namespace tandrel::tws::decode {

msg::Boxed<msg::ContractData> contract_data(FieldReader& r, const ServerFeatures& f) {
    auto boxed = msg::new_record<msg::ContractData>();
    auto& m = *boxed;
    if (!f.has(Feature::size_rules)) r.skip();  // version
    m.reqId = r.next_int();
    auto& d = m.details;
    auto& c = d.contract;
    r.next_string_into(c.symbol);
    r.next_string_into(c.secType);
    r.next_string_into(c.lastTradeDateOrContractMonth);
    if (f.has(Feature::last_trade_date)) d.lastTradeDate = r.next_string_copy();
    c.strike = r.next_double();
    r.next_string_into(c.right);
    r.next_string_into(c.exchange);
    r.next_string_into(c.currency);
    r.next_string_into(c.localSymbol);
    r.next_string_into(d.marketName);
    r.next_string_into(c.tradingClass);
    c.conId = r.next_long();
    d.minTick = r.next_double();
    if (!f.has(Feature::size_rules)) r.skip();  // mdSizeMultiplier, no longer used
    r.next_string_into(c.multiplier);
    r.next_string_into(d.orderTypes);
    r.next_string_into(d.validExchanges);
    d.priceMagnifier = r.next_int();
    d.underConId = r.next_long();
    r.next_string_into(d.longName);
    r.next_string_into(c.primaryExchange);
    r.next_string_into(d.contractMonth);
    r.next_string_into(d.industry);
    r.next_string_into(d.category);
    r.next_string_into(d.subcategory);
    r.next_string_into(d.timeZoneId);
    r.next_string_into(d.tradingHours);
    r.next_string_into(d.liquidHours);
    r.next_string_into(d.evRule);
    d.evMultiplier = r.next_double();
    const int sec_ids = read_count(r, 2);
    for (int i = 0; i < sec_ids; ++i) {
        TagValue tv;
        r.next_string_into(tv.tag);
        r.next_string_into(tv.value);
        d.secIdList.push_back(std::move(tv));
    }
    d.aggGroup = r.next_int();
    r.next_string_into(d.underSymbol);
    r.next_string_into(d.underSecType);
    r.next_string_into(d.marketRuleIds);
    r.next_string_into(d.realExpirationDate);
    r.next_string_into(d.stockType);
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
    return boxed;
}

msg::ContractDataEnd contract_data_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

}  // namespace tandrel::tws::decode
