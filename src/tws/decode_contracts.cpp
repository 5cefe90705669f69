#include "tws/decoders.h"

namespace tandrel::tws::decode {

msg::Boxed<msg::ContractData> contract_data(FieldReader& r, const ServerFeatures& f) {
    auto boxed = std::make_unique<msg::ContractData>();
    auto& m = *boxed;
    if (!f.has(Feature::size_rules)) r.skip();  // version
    m.reqId = r.next_int();
    auto& d = m.details;
    auto& c = d.contract;
    c.symbol.assign(r.next_string());
    c.secType.assign(r.next_string());
    c.lastTradeDateOrContractMonth.assign(r.next_string());
    if (f.has(Feature::last_trade_date)) d.lastTradeDate = r.next_string_copy();
    c.strike = r.next_double();
    c.right.assign(r.next_string());
    c.exchange.assign(r.next_string());
    c.currency.assign(r.next_string());
    c.localSymbol.assign(r.next_string());
    d.marketName.assign(r.next_string());
    c.tradingClass.assign(r.next_string());
    c.conId = r.next_long();
    d.minTick = r.next_double();
    if (!f.has(Feature::size_rules)) r.skip();  // mdSizeMultiplier, no longer used
    c.multiplier.assign(r.next_string());
    d.orderTypes.assign(r.next_string());
    d.validExchanges.assign(r.next_string());
    d.priceMagnifier = r.next_int();
    d.underConId = r.next_long();
    d.longName.assign(r.next_string());
    c.primaryExchange.assign(r.next_string());
    d.contractMonth.assign(r.next_string());
    d.industry.assign(r.next_string());
    d.category.assign(r.next_string());
    d.subcategory.assign(r.next_string());
    d.timeZoneId.assign(r.next_string());
    d.tradingHours.assign(r.next_string());
    d.liquidHours.assign(r.next_string());
    d.evRule.assign(r.next_string());
    d.evMultiplier = r.next_double();
    const int sec_ids = read_count(r, 2);
    for (int i = 0; i < sec_ids; ++i) {
        TagValue tv;
        tv.tag.assign(r.next_string());
        tv.value.assign(r.next_string());
        d.secIdList.push_back(std::move(tv));
    }
    d.aggGroup = r.next_int();
    d.underSymbol.assign(r.next_string());
    d.underSecType.assign(r.next_string());
    d.marketRuleIds.assign(r.next_string());
    d.realExpirationDate.assign(r.next_string());
    d.stockType.assign(r.next_string());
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
