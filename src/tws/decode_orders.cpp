#include "tws/decoders.h"
#include "tws/field_cursor.h"
#include "tws/frequent_layouts.h"

namespace tandrel::tws::decode {

namespace {

// Whether the reader has read every field so far: FieldReader throws instead.
bool still_reading(const FieldReader&) { return true; }
bool still_reading(const FieldCursor& c) { return c.ok(); }

// The order condition blocks: type, conjunction, then the fields of that type.
template <typename Reader>
void skip_conditions(Reader& r) {
    const int count = read_count(r, 3);
    for (int i = 0; i < count; ++i) {
        const int type = r.next_int();
        if (!still_reading(r)) return;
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

// The fields openOrder and completedOrder share at their start: the contract, then the order's
// side, size, type, prices, time in force and OCA group.
template <typename Reader>
void read_contract_and_order_head(Reader& r, Contract& c, Order& o) {
    c.conId = r.next_long();
    r.next_string_into(c.symbol);
    r.next_string_into(c.secType);
    r.next_string_into(c.lastTradeDateOrContractMonth);
    c.strike = r.next_double();
    r.next_string_into(c.right);
    r.next_string_into(c.multiplier);
    r.next_string_into(c.exchange);
    r.next_string_into(c.currency);
    r.next_string_into(c.localSymbol);
    r.next_string_into(c.tradingClass);

    r.next_string_into(o.action);
    o.totalQuantity = r.next_decimal();
    r.next_string_into(o.orderType);
    o.lmtPrice = r.next_double_max();
    o.auxPrice = r.next_double_max();
    r.next_string_into(o.tif);
    r.next_string_into(o.ocaGroup);
}

template <typename Reader>
std::int64_t read_perm_id(Reader& r) {
    return r.next_long();
}

template <typename Reader>
void read_open_order(Reader& r, const ServerFeatures& f, msg::OpenOrder& m) {
    auto& c = m.contract;
    auto& o = m.order;

    o.orderId = r.next_long();
    read_contract_and_order_head(r, c, o);
    r.next_string_into(o.account);
    r.next_string_into(o.openClose);
    o.origin = r.next_int();
    r.next_string_into(o.orderRef);
    o.clientId = r.next_int();
    o.permId = read_perm_id(r);
    o.outsideRth = r.next_bool();
    o.hidden = r.next_int() == 1;
    o.discretionaryAmt = r.next_double();
    r.next_string_into(o.goodAfterTime);
    r.skip();  // deprecated sharesAllocation
    r.next_string_into(o.faGroup);
    r.next_string_into(o.faMethod);
    r.next_string_into(o.faPercentage);
    if (!f.has(Feature::fa_profile_desupport)) r.skip();  // faProfile
    r.next_string_into(o.modelCode);
    r.next_string_into(o.goodTillDate);
    r.next_string_into(o.rule80A);
    o.percentOffset = r.next_double_max();
    r.next_string_into(o.settlingFirm);
    o.shortSaleSlot = r.next_int();
    r.next_string_into(o.designatedLocation);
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
    r.next_string_into(o.deltaNeutralOrderType);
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

    r.next_string_into(o.hedgeType);
    if (!o.hedgeType.empty()) o.hedgeParam = r.next_string_copy();
    o.optOutSmartRouting = r.next_bool();
    r.next_string_into(o.clearingAccount);
    r.next_string_into(o.clearingIntent);
    o.notHeld = r.next_bool();
    if (r.next_bool()) r.skip(3);  // delta-neutral contract: conId, delta, price

    r.next_string_into(o.algoStrategy);
    if (!o.algoStrategy.empty()) {
        const int params = read_count(r, 2);
        for (int i = 0; i < params; ++i) {
            TagValue tv;
            r.next_string_into(tv.tag);
            r.next_string_into(tv.value);
            o.algoParams.push_back(std::move(tv));
        }
    }
    o.solicited = r.next_bool();

    // what-if information and the order state
    o.whatIf = r.next_bool();
    r.next_string_into(m.state.status);
    r.skip(6);  // margin before/change values
    r.skip(3);  // margin after values
    m.state.commission = r.next_double_max();
    r.skip(2);  // min/max commission
    r.next_string_into(m.state.commissionCurrency);
    r.next_string_into(m.state.warningText);

    o.randomizeSize = r.next_bool();
    o.randomizePrice = r.next_bool();
    if (o.orderType == "PEG BENCH") r.skip(5);
    skip_conditions(r);
    r.next_string_into(o.adjustedOrderType);
    o.triggerPrice = r.next_double_max();
    o.trailStopPrice = r.next_double_max();
    o.lmtPriceOffset = r.next_double_max();
    o.adjustedStopPrice = r.next_double_max();
    o.adjustedStopLimitPrice = r.next_double_max();
    o.adjustedTrailingAmount = r.next_double_max();
    o.adjustableTrailingUnit = r.next_int();
    r.next_string_into(o.softDollarTierName);
    r.next_string_into(o.softDollarTierValue);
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
        r.next_string_into(o.extOperator);
        o.manualOrderIndicator = r.next_int_max();
    }
}

}  // namespace

msg::Boxed<msg::OpenOrder> open_order(FieldReader& r, const ServerFeatures& f) {
    auto boxed = msg::new_record<msg::OpenOrder>();
    read_open_order(r, f, *boxed);
    return boxed;
}

msg::Boxed<msg::OpenOrder> open_order(FieldCursor& r, const ServerFeatures& f) {
    auto boxed = msg::new_record<msg::OpenOrder>();
    read_open_order(r, f, *boxed);
    return boxed;
}

// The fields as TWS's own client reads them (EDecoder::processCompletedOrderMsg): the open
// order's layout without order id, client id, what-if block and adjusted-order fields, then
// the filled quantity and the completion. Only what names the order and its end is kept.
msg::Boxed<msg::CompletedOrder> completed_order(FieldReader& r, const ServerFeatures& f) {
    auto boxed = msg::new_record<msg::CompletedOrder>();
    auto& m = *boxed;
    auto& c = m.contract;
    auto& o = m.order;
    read_contract_and_order_head(r, c, o);
    r.next_string_into(o.account);
    r.next_string_into(o.openClose);
    o.origin = r.next_int();
    r.next_string_into(o.orderRef);
    o.permId = read_perm_id(r);
    o.outsideRth = r.next_bool();
    o.hidden = r.next_int() == 1;
    o.discretionaryAmt = r.next_double();
    r.next_string_into(o.goodAfterTime);
    r.skip(3);  // faGroup, faMethod, faPercentage
    if (!f.has(Feature::fa_profile_desupport)) r.skip();  // faProfile
    r.skip(2);  // modelCode, goodTillDate
    r.skip(3);  // rule80A, percentOffset, settlingFirm
    r.skip(3);  // shortSaleSlot, designatedLocation, exemptCode
    r.skip(3);  // startingPrice, stockRefPrice, delta
    r.skip(2);  // stockRangeLower, stockRangeUpper
    r.skip(4);  // displaySize, sweepToFill, allOrNone, minQty
    r.skip(2);  // ocaType, triggerMethod
    r.skip(2);  // volatility, volatilityType
    std::string delta_neutral_type;
    r.next_string_into(delta_neutral_type);
    r.skip();  // deltaNeutralAuxPrice
    if (!delta_neutral_type.empty()) r.skip(4);  // conId, shortSale, shortSaleSlot, designatedLocation
    r.skip(2);  // continuousUpdate, referencePriceType
    o.trailStopPrice = r.next_double_max();
    o.trailingPercent = r.next_double_max();
    r.skip();  // comboLegsDescription
    const int legs = read_count(r, 8);
    r.skip(static_cast<std::size_t>(legs) * 8);
    const int order_legs = read_count(r, 1);
    r.skip(static_cast<std::size_t>(order_legs));
    const int routing_params = read_count(r, 2);
    r.skip(static_cast<std::size_t>(routing_params) * 2);
    r.skip(2);  // scaleInitLevelSize, scaleSubsLevelSize
    const double scale_increment = r.next_double_max();
    if (scale_increment != kUnsetDouble && scale_increment > 0.0) r.skip(7);
    std::string hedge_type;
    r.next_string_into(hedge_type);
    if (!hedge_type.empty()) r.skip();  // hedgeParam
    r.skip(3);  // clearingAccount, clearingIntent, notHeld
    if (r.next_bool()) r.skip(3);  // delta-neutral contract: conId, delta, price
    std::string algo;
    r.next_string_into(algo);
    if (!algo.empty()) {
        const int params = read_count(r, 2);
        r.skip(static_cast<std::size_t>(params) * 2);
    }
    r.skip();  // solicited
    r.next_string_into(m.status);
    r.skip(2);  // randomizeSize, randomizePrice
    if (o.orderType == "PEG BENCH") r.skip(5);
    skip_conditions(r);
    r.skip(2);  // trailStopPrice, lmtPriceOffset
    o.cashQty = r.next_double_max();
    r.skip(2);  // dontUseAutoPriceForHedge, isOmsContainer
    r.skip();   // autoCancelDate
    m.filledQuantity = r.next_decimal();
    r.skip(2);  // refFuturesConId, autoCancelParent
    r.skip(3);  // shareholder, imbalanceOnly, routeMarketableToBbo
    r.skip();   // parentPermId
    r.next_string_into(m.completedTime);
    r.next_string_into(m.completedStatus);
    if (!(m.filledQuantity >= 0.0) || m.filledQuantity == kUnsetDecimal) m.filledQuantity = 0.0;
    return boxed;
}

msg::CompletedOrdersEnd completed_orders_end(FieldReader&) { return {}; }

msg::OpenOrderEnd open_order_end(FieldReader& r) {
    r.skip();
    return {};
}

void order_status_view(FieldReader& r, msg::OrderStatusView& s) { layout::order_status(r, s); }

void execution_view(FieldReader& r, const ServerFeatures& f, msg::ExecutionView& e) {
    layout::execution(r, f, e);
}

msg::ExecutionDataEnd execution_data_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

void commission_report_view(FieldReader& r, msg::CommissionReportView& report) {
    layout::commission_report(r, report);
}

}  // namespace tandrel::tws::decode

namespace tandrel::tws::msg {

OrderStatusUpdate status_of(const OrderStatusView& s) {
    OrderStatusUpdate u;
    u.orderId = s.orderId;
    u.status = s.status;
    u.filled = s.filled;
    u.remaining = s.remaining;
    u.avgFillPrice = s.avgFillPrice;
    u.permId = s.permId;
    u.parentId = s.parentId;
    u.lastFillPrice = s.lastFillPrice;
    u.clientId = s.clientId;
    u.whyHeld = s.whyHeld;
    u.mktCapPrice = s.mktCapPrice;
    return u;
}

Contract contract_of(const ExecutionView& e) {
    Contract c;
    c.conId = e.conId;
    c.symbol = e.symbol;
    c.secType = e.secType;
    c.lastTradeDateOrContractMonth = e.lastTradeDateOrContractMonth;
    c.strike = e.strike;
    c.right = e.right;
    c.multiplier = e.multiplier;
    c.exchange = e.contractExchange;
    c.currency = e.currency;
    c.localSymbol = e.localSymbol;
    c.tradingClass = e.tradingClass;
    return c;
}

Execution execution_of(const ExecutionView& e) {
    Execution x;
    x.execId = e.execId;
    x.time = e.time;
    x.acctNumber = e.acctNumber;
    x.exchange = e.exchange;
    x.side = e.side;
    x.shares = e.shares;
    x.price = e.price;
    x.permId = e.permId;
    x.clientId = e.clientId;
    x.orderId = e.orderId;
    x.liquidation = e.liquidation;
    x.cumQty = e.cumQty;
    x.avgPrice = e.avgPrice;
    x.orderRef = e.orderRef;
    x.evRule = e.evRule;
    x.evMultiplier = e.evMultiplier;
    x.modelCode = e.modelCode;
    x.lastLiquidity = e.lastLiquidity;
    x.pendingPriceRevision = e.pendingPriceRevision;
    return x;
}

}  // namespace tandrel::tws::msg
