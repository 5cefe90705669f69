#include "tws/decoders.h"

namespace tandrel::tws::decode {

namespace {

// The order condition blocks: type, conjunction, then the fields of that type.
void skip_conditions(FieldReader& r) {
    const int count = read_count(r, 3);
    for (int i = 0; i < count; ++i) {
        const int type = r.next_int();
        r.skip();  // conjunction
        switch (type) {
            case 1: r.skip(5); break;  // price: isMore, value, conId, exchange, triggerMethod
            case 3: r.skip(2); break;  // time: isMore, value
            case 4: r.skip(2); break;  // margin: isMore, value
            case 5: r.skip(3); break;  // execution: secType, exchange, symbol
            case 6: r.skip(4); break;  // volume: isMore, value, conId, exchange
            case 7: r.skip(4); break;  // percent change: isMore, value, conId, exchange
            default:
                throw DecodeError("open order: unknown order condition type " + std::to_string(type));
        }
    }
    if (count > 0) r.skip(2);  // conditionsIgnoreRth, conditionsCancelOrder
}

std::int64_t read_perm_id(FieldReader& r) { return r.next_long(); }

}  // namespace

msg::Boxed<msg::OpenOrder> open_order(FieldReader& r, const ServerFeatures& f) {
    auto boxed = std::make_unique<msg::OpenOrder>();
    auto& m = *boxed;
    auto& c = m.contract;
    auto& o = m.order;

    o.orderId = r.next_long();
    c.conId = r.next_long();
    c.symbol.assign(r.next_string());
    c.secType.assign(r.next_string());
    c.lastTradeDateOrContractMonth.assign(r.next_string());
    c.strike = r.next_double();
    c.right.assign(r.next_string());
    c.multiplier.assign(r.next_string());
    c.exchange.assign(r.next_string());
    c.currency.assign(r.next_string());
    c.localSymbol.assign(r.next_string());
    c.tradingClass.assign(r.next_string());

    o.action.assign(r.next_string());
    o.totalQuantity = r.next_decimal();
    o.orderType.assign(r.next_string());
    o.lmtPrice = r.next_double_max();
    o.auxPrice = r.next_double_max();
    o.tif.assign(r.next_string());
    o.ocaGroup.assign(r.next_string());
    o.account.assign(r.next_string());
    o.openClose.assign(r.next_string());
    o.origin = r.next_int();
    o.orderRef.assign(r.next_string());
    o.clientId = r.next_int();
    o.permId = read_perm_id(r);
    o.outsideRth = r.next_bool();
    o.hidden = r.next_int() == 1;
    o.discretionaryAmt = r.next_double();
    o.goodAfterTime.assign(r.next_string());
    r.skip();  // deprecated sharesAllocation
    o.faGroup.assign(r.next_string());
    o.faMethod.assign(r.next_string());
    o.faPercentage.assign(r.next_string());
    if (!f.has(Feature::fa_profile_desupport)) r.skip();  // faProfile
    o.modelCode.assign(r.next_string());
    o.goodTillDate.assign(r.next_string());
    o.rule80A.assign(r.next_string());
    o.percentOffset = r.next_double_max();
    o.settlingFirm.assign(r.next_string());
    o.shortSaleSlot = r.next_int();
    o.designatedLocation.assign(r.next_string());
    o.exemptCode = r.next_int();
    o.auctionStrategy = r.next_int();
    o.startingPrice = r.next_double_max();
    o.stockRefPrice = r.next_double_max();
    o.delta = r.next_double_max();
    o.stockRangeLower = r.next_double_max();
    o.stockRangeUpper = r.next_double_max();
    o.displaySize = r.next_int_max();
    o.blockOrder = r.next_bool();
    o.sweepToFill = r.next_bool();
    o.allOrNone = r.next_bool();
    o.minQty = r.next_int_max();
    o.ocaType = r.next_int();
    o.eTradeOnly = r.next_bool();
    o.firmQuoteOnly = r.next_bool();
    o.nbboPriceCap = r.next_double_max();
    o.parentId = r.next_long();
    o.triggerMethod = r.next_int();

    // volatility orders
    o.volatility = r.next_double_max();
    o.volatilityType = r.next_int();
    o.deltaNeutralOrderType.assign(r.next_string());
    o.deltaNeutralAuxPrice = r.next_double_max();
    if (!o.deltaNeutralOrderType.empty()) {
        r.skip(4);  // conId, settlingFirm, clearingAccount, clearingIntent
        r.skip(4);  // openClose, shortSale, shortSaleSlot, designatedLocation
    }
    o.continuousUpdate = r.next_int() != 0;
    o.referencePriceType = r.next_int();

    o.trailStopPrice = r.next_double_max();
    o.trailingPercent = r.next_double_max();
    r.skip(2);  // basisPoints, basisPointsType

    // combo legs
    r.skip();  // comboLegsDescription
    const int legs = read_count(r, 8);
    r.skip(static_cast<std::size_t>(legs) * 8);
    const int order_legs = read_count(r, 1);
    r.skip(static_cast<std::size_t>(order_legs));
    const int routing_params = read_count(r, 2);
    r.skip(static_cast<std::size_t>(routing_params) * 2);

    // scale orders
    o.scaleInitLevelSize = r.next_int_max();
    o.scaleSubsLevelSize = r.next_int_max();
    o.scalePriceIncrement = r.next_double_max();
    if (o.scalePriceIncrement != kUnsetDouble && o.scalePriceIncrement > 0.0) r.skip(7);

    o.hedgeType.assign(r.next_string());
    if (!o.hedgeType.empty()) o.hedgeParam = r.next_string_copy();
    o.optOutSmartRouting = r.next_bool();
    o.clearingAccount.assign(r.next_string());
    o.clearingIntent.assign(r.next_string());
    o.notHeld = r.next_bool();
    if (r.next_bool()) r.skip(3);  // delta-neutral contract: conId, delta, price

    o.algoStrategy.assign(r.next_string());
    if (!o.algoStrategy.empty()) {
        const int params = read_count(r, 2);
        for (int i = 0; i < params; ++i) {
            TagValue tv;
            tv.tag.assign(r.next_string());
            tv.value.assign(r.next_string());
            o.algoParams.push_back(std::move(tv));
        }
    }
    o.solicited = r.next_bool();

    // what-if information and the order state
    o.whatIf = r.next_bool();
    m.state.status.assign(r.next_string());
    r.skip(6);  // margin before/change values
    r.skip(3);  // margin after values
    m.state.commission = r.next_double_max();
    r.skip(2);  // min/max commission
    m.state.commissionCurrency.assign(r.next_string());
    m.state.warningText.assign(r.next_string());

    o.randomizeSize = r.next_bool();
    o.randomizePrice = r.next_bool();
    if (o.orderType == "PEG BENCH") r.skip(5);
    skip_conditions(r);
    o.adjustedOrderType.assign(r.next_string());
    o.triggerPrice = r.next_double_max();
    o.trailStopPrice = r.next_double_max();
    o.lmtPriceOffset = r.next_double_max();
    o.adjustedStopPrice = r.next_double_max();
    o.adjustedStopLimitPrice = r.next_double_max();
    o.adjustedTrailingAmount = r.next_double_max();
    o.adjustableTrailingUnit = r.next_int();
    o.softDollarTierName.assign(r.next_string());
    o.softDollarTierValue.assign(r.next_string());
    r.skip();  // soft dollar tier display name
    o.cashQty = r.next_double_max();
    o.dontUseAutoPriceForHedge = r.next_bool();
    o.isOmsContainer = r.next_bool();
    o.discretionaryUpToLimitPrice = r.next_bool();
    o.usePriceMgmtAlgo = r.next_bool();
    o.duration = r.next_int_max();
    o.postToAts = r.next_int_max();
    o.autoCancelParent = r.next_bool();
    if (f.has(Feature::peg_best_peg_mid_offsets)) r.skip(5);
    if (f.has(Feature::customer_account)) o.customerAccount = r.next_string_copy();
    if (f.has(Feature::professional_customer)) o.professionalCustomer = r.next_bool();
    if (f.has(Feature::bond_accrued_interest)) r.skip();
    if (f.has(Feature::include_overnight)) o.includeOvernight = r.next_bool();
    if (f.has(Feature::cme_tagging_fields_in_open_order)) {
        o.extOperator.assign(r.next_string());
        o.manualOrderIndicator = r.next_int_max();
    }
    return boxed;
}

msg::OpenOrderEnd open_order_end(FieldReader& r) {
    r.skip();
    return {};
}

msg::OrderStatusData order_status(FieldReader& r, const ServerFeatures&) {
    msg::OrderStatusData m;
    auto& s = m.status;
    s.orderId = r.next_long();
    s.status.assign(r.next_string());
    s.filled = r.next_decimal();
    if (s.filled == kUnsetDecimal) s.filled = 0.0;
    s.remaining = r.next_decimal();
    if (s.remaining == kUnsetDecimal) s.remaining = 0.0;
    s.avgFillPrice = r.next_double();
    s.permId = read_perm_id(r);
    s.parentId = r.next_long();
    s.lastFillPrice = r.next_double();
    s.clientId = r.next_int();
    s.whyHeld.assign(r.next_string());
    s.mktCapPrice = r.next_double();
    return m;
}

msg::Boxed<msg::ExecutionData> execution_data(FieldReader& r, const ServerFeatures& f) {
    auto boxed = std::make_unique<msg::ExecutionData>();
    auto& m = *boxed;
    m.reqId = r.next_int();
    auto& e = m.execution;
    e.orderId = r.next_long();
    auto& c = m.contract;
    c.conId = r.next_long();
    c.symbol.assign(r.next_string());
    c.secType.assign(r.next_string());
    c.lastTradeDateOrContractMonth.assign(r.next_string());
    c.strike = r.next_double();
    c.right.assign(r.next_string());
    c.multiplier.assign(r.next_string());
    c.exchange.assign(r.next_string());
    c.currency.assign(r.next_string());
    c.localSymbol.assign(r.next_string());
    c.tradingClass.assign(r.next_string());
    e.execId.assign(r.next_string());
    e.time.assign(r.next_string());
    e.acctNumber.assign(r.next_string());
    e.exchange.assign(r.next_string());
    e.side.assign(r.next_string());
    e.shares = r.next_decimal();
    if (e.shares == kUnsetDecimal) e.shares = 0.0;
    e.price = r.next_double();
    e.permId = read_perm_id(r);
    e.clientId = r.next_int();
    e.liquidation = r.next_int();
    e.cumQty = r.next_decimal();
    if (e.cumQty == kUnsetDecimal) e.cumQty = 0.0;
    e.avgPrice = r.next_double();
    e.orderRef.assign(r.next_string());
    e.evRule.assign(r.next_string());
    e.evMultiplier = r.next_double_max();
    e.modelCode.assign(r.next_string());
    e.lastLiquidity = r.next_int();
    if (f.has(Feature::pending_price_revision)) e.pendingPriceRevision = r.next_bool();
    return boxed;
}

msg::ExecutionDataEnd execution_data_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

msg::CommissionReportData commission_report(FieldReader& r) {
    r.skip();  // version
    msg::CommissionReportData m;
    auto& c = m.report;
    c.execId.assign(r.next_string());
    c.commission = r.next_double();
    c.currency.assign(r.next_string());
    c.realizedPNL = r.next_double_max();
    c.yield = r.next_double_max();
    c.yieldRedemptionDate = r.next_int();
    return m;
}

}  // namespace tandrel::tws::decode
