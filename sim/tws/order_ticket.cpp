#include "order_ticket.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "protocol.h"

namespace tandrel::sim::tws {

const char* field_kind_name(FieldKind k) {
    switch (k) {
        case FieldKind::integer: return "int";
        case FieldKind::integer_max: return "int_max";
        case FieldKind::floating: return "double";
        case FieldKind::floating_max: return "double_max";
        case FieldKind::decimal: return "decimal";
        case FieldKind::boolean: return "bool";
        case FieldKind::text: return "string";
    }
    return "string";
}

std::vector<std::string> split_fields(std::string_view payload) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < payload.size()) {
        const std::size_t end = payload.find('\0', start);
        if (end == std::string_view::npos) {
            out.emplace_back(payload.substr(start));
            break;
        }
        out.emplace_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

namespace {

// Walks the fields in order, recording each under its name and checking its kind.
class NamedReader {
public:
    NamedReader(std::string_view payload, OrderTicket& t) : reader_(payload), t_(t) {}

    std::string text(const std::string& name) { return take(name, FieldKind::text); }
    // The raw text of a field of another kind, checked to read as that kind.
    std::string checked(const std::string& name, FieldKind kind) {
        const std::string raw = take(name, kind);
        double v = 0;
        if (!raw.empty()) {
            const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
            if (r.ec != std::errc{} || r.ptr != raw.data() + raw.size()) bad(name, raw);
        }
        return raw;
    }

    long long integer(const std::string& name, FieldKind kind = FieldKind::integer) {
        const std::string raw = take(name, kind);
        if (raw.empty()) return kind == FieldKind::integer_max ? wire::kUnsetInt : 0;
        long long v = 0;
        const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
        if (r.ec != std::errc{} || r.ptr != raw.data() + raw.size()) bad(name, raw);
        return v;
    }

    double number(const std::string& name, FieldKind kind = FieldKind::floating_max) {
        const std::string raw = take(name, kind);
        if (raw.empty()) return kind == FieldKind::floating ? 0.0 : wire::kUnsetDouble;
        double v = 0;
        const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
        if (r.ec != std::errc{} || r.ptr != raw.data() + raw.size()) bad(name, raw);
        if (v == wire::kUnsetDouble) return wire::kUnsetDouble;
        return v;
    }

    // Booleans travel as "1"/"0"; an empty field takes the field's default.
    bool boolean(const std::string& name, bool def = false) {
        const std::string raw = take(name, FieldKind::boolean);
        if (raw.empty()) return def;
        if (raw == "true") return true;
        if (raw == "false") return false;
        long long v = 0;
        const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
        if (r.ec != std::errc{} || r.ptr != raw.data() + raw.size()) bad(name, raw);
        return v != 0;
    }

    bool at_end() const { return reader_.at_end(); }

private:
    std::string take(const std::string& name, FieldKind kind) {
        if (reader_.at_end()) throw wire::DecodeError(fmt::format("placeOrder: field {} ({}) is missing", t_.fields.size() + 1, name));
        std::string raw(reader_.next_string());
        t_.raw.push_back(raw);
        t_.fields.push_back(NamedField{name, kind, raw});
        return raw;
    }
    [[noreturn]] void bad(const std::string& name, const std::string& raw) {
        throw wire::DecodeError(fmt::format("placeOrder: field {} ({}) is not a number: '{}'", t_.fields.size(), name, raw));
    }

    wire::FieldReader reader_;
    OrderTicket& t_;
};

bool is_peg_bench(const std::string& type) { return type == "PEG BENCH" || type == "PEGBENCH"; }
bool is_peg_best(const std::string& type) { return type == "PEG BEST" || type == "PEGBEST"; }
bool is_peg_mid(const std::string& type) { return type == "PEG MID" || type == "PEGMID"; }

}  // namespace

OrderTicket decode_place_order(std::string_view payload, int v) {
    using K = FieldKind;
    OrderTicket t;
    NamedReader r(payload, t);
    r.integer("msgId");
    t.order_id = static_cast<int>(r.integer("orderId"));

    ContractFields& c = t.contract;
    c.con_id = r.integer("conId");
    c.symbol = r.text("symbol");
    c.sec_type = r.text("secType");
    c.last_trade_date = r.text("lastTradeDateOrContractMonth");
    c.strike = r.checked("strike", K::floating);
    c.right = r.text("right");
    c.multiplier = r.text("multiplier");
    c.exchange = r.text("exchange");
    c.primary_exchange = r.text("primaryExch");
    c.currency = r.text("currency");
    c.local_symbol = r.text("localSymbol");
    c.trading_class = r.text("tradingClass");
    c.sec_id_type = r.text("secIdType");
    c.sec_id = r.text("secId");

    t.action = r.text("action");
    t.total_quantity = r.number("totalQuantity", K::decimal);
    t.order_type = r.text("orderType");
    t.lmt_price = r.number("lmtPrice");
    t.aux_price = r.number("auxPrice");
    t.tif = r.text("tif");
    t.oca_group = r.text("ocaGroup");
    t.account = r.text("account");
    t.open_close = r.text("openClose");
    t.origin = static_cast<int>(r.integer("origin"));
    t.order_ref = r.text("orderRef");
    t.transmit = r.boolean("transmit", true);
    t.parent_id = static_cast<int>(r.integer("parentId"));
    r.boolean("blockOrder");
    r.boolean("sweepToFill");
    r.integer("displaySize", K::integer_max);
    r.integer("triggerMethod");
    t.outside_rth = r.boolean("outsideRth");
    t.hidden = r.boolean("hidden");

    const bool bag = c.sec_type == "BAG";
    if (bag) {
        const long long legs = r.integer("comboLegsCount");
        for (long long i = 0; i < legs; ++i) {
            const std::string p = fmt::format("comboLegs[{}].", i);
            r.integer(p + "conId");
            r.integer(p + "ratio");
            r.text(p + "action");
            r.text(p + "exchange");
            r.integer(p + "openClose");
            r.integer(p + "shortSaleSlot");
            r.text(p + "designatedLocation");
            r.integer(p + "exemptCode");
        }
        const long long prices = r.integer("orderComboLegsCount");
        for (long long i = 0; i < prices; ++i) r.number(fmt::format("orderComboLegs[{}].price", i));
        const long long params = r.integer("smartComboRoutingParamsCount");
        for (long long i = 0; i < params; ++i) {
            r.text(fmt::format("smartComboRoutingParams[{}].tag", i));
            r.text(fmt::format("smartComboRoutingParams[{}].value", i));
        }
    }

    r.text("sharesAllocation");
    r.number("discretionaryAmt", K::floating);
    t.good_after_time = r.text("goodAfterTime");
    t.good_till_date = r.text("goodTillDate");
    r.text("faGroup");
    r.text("faMethod");
    r.text("faPercentage");
    if (v < feature::fa_profile_desupport) r.text("faProfile");
    r.text("modelCode");
    r.integer("shortSaleSlot");
    r.text("designatedLocation");
    r.integer("exemptCode");
    t.oca_type = static_cast<int>(r.integer("ocaType"));
    r.text("rule80A");
    r.text("settlingFirm");
    r.boolean("allOrNone");
    r.integer("minQty", K::integer_max);
    r.number("percentOffset");
    r.boolean("eTradeOnly");
    r.boolean("firmQuoteOnly");
    r.number("nbboPriceCap");
    r.integer("auctionStrategy", K::integer_max);
    r.number("startingPrice");
    r.number("stockRefPrice");
    r.number("delta");
    r.number("stockRangeLower");
    r.number("stockRangeUpper");
    r.boolean("overridePercentageConstraints");
    r.number("volatility");
    r.integer("volatilityType", K::integer_max);
    const std::string dn_type = r.text("deltaNeutralOrderType");
    r.number("deltaNeutralAuxPrice");
    if (!dn_type.empty()) {
        r.integer("deltaNeutralConId");
        r.text("deltaNeutralSettlingFirm");
        r.text("deltaNeutralClearingAccount");
        r.text("deltaNeutralClearingIntent");
        r.text("deltaNeutralOpenClose");
        r.boolean("deltaNeutralShortSale");
        r.integer("deltaNeutralShortSaleSlot");
        r.text("deltaNeutralDesignatedLocation");
    }
    r.integer("continuousUpdate");
    r.integer("referencePriceType", K::integer_max);
    t.trail_stop_price = r.number("trailStopPrice");
    t.trailing_percent = r.number("trailingPercent");
    r.integer("scaleInitLevelSize", K::integer_max);
    r.integer("scaleSubsLevelSize", K::integer_max);
    const double scale_increment = r.number("scalePriceIncrement");
    if (scale_increment != wire::kUnsetDouble && scale_increment > 0) {
        r.number("scalePriceAdjustValue");
        r.integer("scalePriceAdjustInterval", K::integer_max);
        r.number("scaleProfitOffset");
        r.boolean("scaleAutoReset");
        r.integer("scaleInitPosition", K::integer_max);
        r.integer("scaleInitFillQty", K::integer_max);
        r.boolean("scaleRandomPercent");
    }
    r.text("scaleTable");
    r.text("activeStartTime");
    r.text("activeStopTime");
    const std::string hedge = r.text("hedgeType");
    if (!hedge.empty()) r.text("hedgeParam");
    r.boolean("optOutSmartRouting");
    r.text("clearingAccount");
    r.text("clearingIntent");
    r.boolean("notHeld");
    if (r.boolean("deltaNeutralContract")) {
        r.integer("deltaNeutralContract.conId");
        r.number("deltaNeutralContract.delta", K::floating);
        r.number("deltaNeutralContract.price", K::floating);
    }
    t.algo_strategy = r.text("algoStrategy");
    if (!t.algo_strategy.empty()) {
        const long long n = r.integer("algoParamsCount");
        for (long long i = 0; i < n; ++i) {
            r.text(fmt::format("algoParams[{}].tag", i));
            r.text(fmt::format("algoParams[{}].value", i));
        }
    }
    r.text("algoId");
    t.what_if = r.boolean("whatIf");
    r.text("orderMiscOptions");
    r.boolean("solicited");
    r.boolean("randomizeSize");
    r.boolean("randomizePrice");
    if (is_peg_bench(t.order_type)) {
        r.integer("referenceContractId");
        r.boolean("isPeggedChangeAmountDecrease");
        r.number("peggedChangeAmount", K::floating);
        r.number("referenceChangeAmount", K::floating);
        r.text("referenceExchangeId");
    }
    t.condition_count = static_cast<int>(r.integer("conditionsCount"));
    if (t.condition_count > 0) {
        for (int i = 0; i < t.condition_count; ++i) {
            const std::string p = fmt::format("conditions[{}].", i);
            const long long type = r.integer(p + "type");
            r.text(p + "conjunction");
            switch (type) {
                case 1:  // price
                    r.boolean(p + "isMore");
                    r.number(p + "value", K::floating);
                    r.integer(p + "conId");
                    r.text(p + "exchange");
                    r.integer(p + "triggerMethod");
                    break;
                case 3:  // time
                    r.boolean(p + "isMore");
                    r.text(p + "value");
                    break;
                case 4:  // margin
                    r.boolean(p + "isMore");
                    r.integer(p + "value");
                    break;
                case 5:  // execution
                    r.text(p + "secType");
                    r.text(p + "exchange");
                    r.text(p + "symbol");
                    break;
                case 6:  // volume
                    r.boolean(p + "isMore");
                    r.integer(p + "value");
                    r.integer(p + "conId");
                    r.text(p + "exchange");
                    break;
                case 7:  // percent change
                    r.boolean(p + "isMore");
                    r.number(p + "value", K::floating);
                    r.integer(p + "conId");
                    r.text(p + "exchange");
                    break;
                default:
                    throw wire::DecodeError(fmt::format("placeOrder: unknown condition type {}", type));
            }
        }
        r.boolean("conditionsIgnoreRth");
        r.boolean("conditionsCancelOrder");
    }
    r.text("adjustedOrderType");
    r.number("triggerPrice");
    r.number("lmtPriceOffset");
    r.number("adjustedStopPrice");
    r.number("adjustedStopLimitPrice");
    r.number("adjustedTrailingAmount");
    r.integer("adjustableTrailingUnit");
    r.text("extOperator");
    r.text("softDollarTier.name");
    r.text("softDollarTier.value");
    t.cash_qty = r.number("cashQty");
    r.text("mifid2DecisionMaker");
    r.text("mifid2DecisionAlgo");
    r.text("mifid2ExecutionTrader");
    r.text("mifid2ExecutionAlgo");
    r.boolean("dontUseAutoPriceForHedge");
    r.boolean("isOmsContainer");
    r.boolean("discretionaryUpToLimitPrice");
    r.boolean("usePriceMgmtAlgo");
    r.integer("duration", K::integer_max);
    r.integer("postToAts", K::integer_max);
    r.boolean("autoCancelParent");
    if (v >= feature::advanced_order_reject) r.text("advancedErrorOverride");
    if (v >= feature::manual_order_time) r.text("manualOrderTime");
    if (v >= feature::pegbest_pegmid_offsets) {
        bool mid_offsets = false;
        if (c.exchange == "IBKRATS") r.integer("minTradeQty", K::integer_max);
        if (is_peg_best(t.order_type)) {
            r.integer("minCompeteSize", K::integer_max);
            const double offset = r.number("competeAgainstBestOffset");
            if (std::isinf(offset)) mid_offsets = true;
        } else if (is_peg_mid(t.order_type)) {
            mid_offsets = true;
        }
        if (mid_offsets) {
            r.number("midOffsetAtWhole");
            r.number("midOffsetAtHalf");
        }
    }
    if (v >= feature::customer_account) r.text("customerAccount");
    if (v >= feature::professional_customer) r.boolean("professionalCustomer");
    if (v >= feature::rfq_fields && v < feature::undo_rfq_fields) {
        r.text("externalUserId");
        r.integer("manualOrderIndicatorRfq", K::integer_max);
    }
    if (v >= feature::include_overnight) r.boolean("includeOvernight");
    if (v >= feature::cme_tagging_fields) r.integer("manualOrderIndicator", K::integer_max);
    if (!r.at_end()) {
        // Fields beyond the layout of this version: kept for the record, not interpreted.
        wire::FieldReader rest(payload);
        rest.skip(t.raw.size());
        while (!rest.at_end()) {
            std::string extra(rest.next_string());
            t.fields.push_back(NamedField{fmt::format("extra[{}]", t.raw.size()), FieldKind::text, extra});
            t.raw.push_back(std::move(extra));
        }
    }
    return t;
}

}  // namespace tandrel::sim::tws
