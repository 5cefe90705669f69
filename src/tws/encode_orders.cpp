#include <stdexcept>

#include "tws/message_ids.h"
#include "tws/requests.h"
#include "tws/wire.h"

namespace tandrel::tws::request {

namespace {

// Orders whose layout carries blocks this encoder does not write (combo legs, pegged-to-benchmark
// references, scale components, conditions) are refused instead of being sent misaligned.
void check_supported(const Contract& contract, const Order& order) {
    if (contract.secType == "BAG") {
        throw std::invalid_argument("combo (BAG) orders are not supported");
    }
    if (order.orderType == "PEG BENCH" || order.orderType == "PEG BEST" ||
        order.orderType == "PEG MID") {
        throw std::invalid_argument("order type " + order.orderType + " is not supported");
    }
    if (order.scalePriceIncrement != kUnsetDouble && order.scalePriceIncrement > 0.0) {
        throw std::invalid_argument("scale orders are not supported");
    }
    if (!order.deltaNeutralOrderType.empty()) {
        throw std::invalid_argument("delta-neutral orders are not supported");
    }
}


}  // namespace

std::string place_order(const ServerFeatures& features, std::int64_t order_id,
                        const Contract& contract, const Order& order) {
    check_supported(contract, order);
    FieldWriter w(512);  // a plain order's payload is about 200 bytes
    w.add_int(static_cast<int>(OutMsg::place_order)).add_int(order_id);

    // contract
    w.add_int(contract.conId)
        .add_string(contract.symbol)
        .add_string(contract.secType)
        .add_string(contract.lastTradeDateOrContractMonth)
        .add_double(contract.strike)
        .add_string(contract.right)
        .add_string(contract.multiplier)
        .add_string(contract.exchange)
        .add_string(contract.primaryExchange)
        .add_string(contract.currency)
        .add_string(contract.localSymbol)
        .add_string(contract.tradingClass)
        .add_string(contract.secIdType)
        .add_string(contract.secId);

    // main order fields
    w.add_string(order.action)
        .add_decimal_max(order.totalQuantity)
        .add_string(order.orderType)
        .add_double_max(order.lmtPrice)
        .add_double_max(order.auxPrice);

    // extended order fields
    w.add_string(order.tif)
        .add_string(order.ocaGroup)
        .add_string(order.account)
        .add_string(order.openClose)
        .add_int(order.origin)
        .add_string(order.orderRef)
        .add_bool(order.transmit)
        .add_int(order.parentId)
        .add_bool(order.blockOrder)
        .add_bool(order.sweepToFill)
        .add_int(order.displaySize)
        .add_int(order.triggerMethod)
        .add_bool(order.outsideRth)
        .add_bool(order.hidden);

    w.add_string("");  // deprecated sharesAllocation
    w.add_double(order.discretionaryAmt)
        .add_string(order.goodAfterTime)
        .add_string(order.goodTillDate)
        .add_string(order.faGroup)
        .add_string(order.faMethod)
        .add_string(order.faPercentage);
    if (!features.has(Feature::fa_profile_desupport)) w.add_string("");  // faProfile
    w.add_string(order.modelCode);

    w.add_int(order.shortSaleSlot)
        .add_string(order.designatedLocation)
        .add_int(order.exemptCode)
        .add_int(order.ocaType)
        .add_string(order.rule80A)
        .add_string(order.settlingFirm)
        .add_bool(order.allOrNone)
        .add_int_max(order.minQty)
        .add_double_max(order.percentOffset)
        .add_bool(order.eTradeOnly)
        .add_bool(order.firmQuoteOnly)
        .add_double_max(order.nbboPriceCap)
        .add_int(order.auctionStrategy)
        .add_double_max(order.startingPrice)
        .add_double_max(order.stockRefPrice)
        .add_double_max(order.delta)
        .add_double_max(order.stockRangeLower)
        .add_double_max(order.stockRangeUpper)
        .add_bool(order.overridePercentageConstraints);

    // volatility orders
    w.add_double_max(order.volatility)
        .add_int_max(order.volatilityType)
        .add_string(order.deltaNeutralOrderType)
        .add_double_max(order.deltaNeutralAuxPrice)
        .add_bool(order.continuousUpdate)
        .add_int_max(order.referencePriceType);

    w.add_double_max(order.trailStopPrice).add_double_max(order.trailingPercent);

    // scale orders
    w.add_int_max(order.scaleInitLevelSize)
        .add_int_max(order.scaleSubsLevelSize)
        .add_double_max(order.scalePriceIncrement);
    w.add_string(order.scaleTable).add_string(order.activeStartTime).add_string(order.activeStopTime);

    w.add_string(order.hedgeType);
    if (!order.hedgeType.empty()) w.add_string(order.hedgeParam);
    w.add_bool(order.optOutSmartRouting)
        .add_string(order.clearingAccount)
        .add_string(order.clearingIntent)
        .add_bool(order.notHeld);
    w.add_bool(false);  // no delta-neutral contract

    w.add_string(order.algoStrategy);
    if (!order.algoStrategy.empty()) {
        w.add_int(static_cast<std::int64_t>(order.algoParams.size()));
        for (const auto& p : order.algoParams) w.add_string(p.tag).add_string(p.value);
    }
    w.add_string(order.algoId)
        .add_bool(order.whatIf)
        .add_string("")  // order misc options
        .add_bool(order.solicited)
        .add_bool(order.randomizeSize)
        .add_bool(order.randomizePrice);

    w.add_int(0);  // no conditions
    w.add_string(order.adjustedOrderType)
        .add_double_max(order.triggerPrice)
        .add_double_max(order.lmtPriceOffset)
        .add_double_max(order.adjustedStopPrice)
        .add_double_max(order.adjustedStopLimitPrice)
        .add_double_max(order.adjustedTrailingAmount)
        .add_int(order.adjustableTrailingUnit);

    w.add_string(order.extOperator)
        .add_string(order.softDollarTierName)
        .add_string(order.softDollarTierValue)
        .add_double_max(order.cashQty)
        .add_string(order.mifid2DecisionMaker)
        .add_string(order.mifid2DecisionAlgo)
        .add_string(order.mifid2ExecutionTrader)
        .add_string(order.mifid2ExecutionAlgo)
        .add_bool(order.dontUseAutoPriceForHedge)
        .add_bool(order.isOmsContainer)
        .add_bool(order.discretionaryUpToLimitPrice);
    if (order.usePriceMgmtAlgo.has_value()) {
        w.add_bool(*order.usePriceMgmtAlgo);
    } else {
        w.add_unset();
    }
    w.add_int_max(order.duration).add_int_max(order.postToAts).add_bool(order.autoCancelParent);

    if (features.has(Feature::advanced_order_reject)) w.add_string(order.advancedErrorOverride);
    if (features.has(Feature::manual_order_time)) w.add_string(order.manualOrderTime);
    if (features.has(Feature::peg_best_peg_mid_offsets) && contract.exchange == "IBKRATS") {
        w.add_unset();  // minTradeQty
    }
    if (features.has(Feature::customer_account)) w.add_string(order.customerAccount);
    if (features.has(Feature::professional_customer)) w.add_bool(order.professionalCustomer);
    if (features.sends_rfq_fields()) {
        w.add_string("").add_int(kUnsetInt);
    }
    if (features.has(Feature::include_overnight)) w.add_bool(order.includeOvernight);
    if (features.has(Feature::cme_tagging_fields)) w.add_int_max(order.manualOrderIndicator);
    return w.take_payload();
}

std::string cancel_order(const ServerFeatures& features, std::int64_t order_id,
                         std::string_view manual_order_cancel_time) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::cancel_order));
    if (!features.has(Feature::cme_tagging_fields)) w.add_int(1);
    w.add_int(order_id);
    if (features.has(Feature::manual_order_time)) w.add_string(manual_order_cancel_time);
    if (features.sends_rfq_fields()) w.add_string("").add_string("").add_int(kUnsetInt);
    if (features.has(Feature::cme_tagging_fields)) {
        w.add_string("").add_unset();  // extOperator, manualOrderIndicator
    }
    return w.take_payload();
}

std::string req_global_cancel(const ServerFeatures& features) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_global_cancel));
    if (features.has(Feature::cme_tagging_fields)) {
        w.add_string("").add_unset();  // extOperator, manualOrderIndicator
    } else {
        w.add_int(1);
    }
    return w.take_payload();
}

std::string req_open_orders() {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_open_orders)).add_int(1);
    return w.take_payload();
}

std::string req_all_open_orders() {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_all_open_orders)).add_int(1);
    return w.take_payload();
}

std::string req_completed_orders(bool api_only) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_completed_orders)).add_bool(api_only);
    return w.take_payload();
}

std::string req_auto_open_orders(bool auto_bind) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_auto_open_orders)).add_int(1).add_bool(auto_bind);
    return w.take_payload();
}

std::string req_executions(int req_id, const ExecutionFilter& filter) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_executions)).add_int(3).add_int(req_id);
    w.add_int(filter.clientId)
        .add_string(filter.acctCode)
        .add_string(filter.time)
        .add_string(filter.symbol)
        .add_string(filter.secType)
        .add_string(filter.exchange)
        .add_string(filter.side);
    return w.take_payload();
}

}  // namespace tandrel::tws::request
