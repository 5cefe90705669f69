// Encoders against frames recorded from the protocol's field orders (PROTOCOL.md).
#include <gtest/gtest.h>

#include <functional>

#include "frames.h"
#include "tws/requests.h"

using namespace tandrel::tws;
using namespace tandrel::tws::testing;
using namespace std::string_literals;

namespace {

// placeOrder of a plain market order BUY 10 AAPL (order id 17) at server version 193.
NamedFields recorded_market_order_v193() {
    NamedFields f;
    f.add("msgId", "3").add("orderId", "17");
    f.add("conId", "0").add("symbol", "AAPL").add("secType", "STK").add("lastTradeDate", "")
        .add("strike", "0").add("right", "").add("multiplier", "").add("exchange", "SMART")
        .add("primaryExch", "").add("currency", "USD").add("localSymbol", "").add("tradingClass", "")
        .add("secIdType", "").add("secId", "");
    f.add("action", "BUY").add("totalQuantity", "10").add("orderType", "MKT").add("lmtPrice", "")
        .add("auxPrice", "");
    f.add("tif", "").add("ocaGroup", "").add("account", "").add("openClose", "").add("origin", "0")
        .add("orderRef", "").add("transmit", "1").add("parentId", "0").add("blockOrder", "0")
        .add("sweepToFill", "0").add("displaySize", "0").add("triggerMethod", "0")
        .add("outsideRth", "0").add("hidden", "0");
    f.add("sharesAllocation", "").add("discretionaryAmt", "0").add("goodAfterTime", "")
        .add("goodTillDate", "").add("faGroup", "").add("faMethod", "").add("faPercentage", "")
        .add("modelCode", "");
    f.add("shortSaleSlot", "0").add("designatedLocation", "").add("exemptCode", "-1")
        .add("ocaType", "0").add("rule80A", "").add("settlingFirm", "").add("allOrNone", "0")
        .add("minQty", "").add("percentOffset", "").add("eTradeOnly", "0").add("firmQuoteOnly", "0")
        .add("nbboPriceCap", "").add("auctionStrategy", "0").add("startingPrice", "")
        .add("stockRefPrice", "").add("delta", "").add("stockRangeLower", "")
        .add("stockRangeUpper", "").add("overridePercentageConstraints", "0");
    f.add("volatility", "").add("volatilityType", "").add("deltaNeutralOrderType", "")
        .add("deltaNeutralAuxPrice", "").add("continuousUpdate", "0").add("referencePriceType", "");
    f.add("trailStopPrice", "").add("trailingPercent", "");
    f.add("scaleInitLevelSize", "").add("scaleSubsLevelSize", "").add("scalePriceIncrement", "")
        .add("scaleTable", "").add("activeStartTime", "").add("activeStopTime", "");
    f.add("hedgeType", "").add("optOutSmartRouting", "0").add("clearingAccount", "")
        .add("clearingIntent", "").add("notHeld", "0").add("deltaNeutralContract", "0");
    f.add("algoStrategy", "").add("algoId", "").add("whatIf", "0").add("orderMiscOptions", "")
        .add("solicited", "0").add("randomizeSize", "0").add("randomizePrice", "0");
    f.add("conditions", "0").add("adjustedOrderType", "").add("triggerPrice", "")
        .add("lmtPriceOffset", "").add("adjustedStopPrice", "").add("adjustedStopLimitPrice", "")
        .add("adjustedTrailingAmount", "").add("adjustableTrailingUnit", "0");
    f.add("extOperator", "").add("softDollarTierName", "").add("softDollarTierValue", "")
        .add("cashQty", "").add("mifid2DecisionMaker", "").add("mifid2DecisionAlgo", "")
        .add("mifid2ExecutionTrader", "").add("mifid2ExecutionAlgo", "")
        .add("dontUseAutoPriceForHedge", "0").add("isOmsContainer", "0")
        .add("discretionaryUpToLimitPrice", "0").add("usePriceMgmtAlgo", "").add("duration", "")
        .add("postToAts", "").add("autoCancelParent", "0");
    f.add("advancedErrorOverride", "").add("manualOrderTime", "").add("customerAccount", "")
        .add("professionalCustomer", "0").add("includeOvernight", "0")
        .add("manualOrderIndicator", "");
    return f;
}

Order market_buy(double quantity) {
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = quantity;
    return o;
}

void expect_same_fields(const std::string& name, const NamedFields& expected, const std::string& got) {
    const auto want = expected.values();
    const auto have = fields_of(got);
    EXPECT_EQ(have.size(), want.size()) << name << ": field count";
    for (std::size_t i = 0; i < std::min(want.size(), have.size()); ++i) {
        EXPECT_EQ(have[i], want[i]) << name << ": field " << i << " (" << expected.name_at(i) << ")";
    }
    EXPECT_EQ(got, expected.payload()) << name;
}

TEST(PlaceOrderEncoder, MatchesRecordedFramesPerKindAndVersion) {
    struct Case {
        std::string name;
        int version;
        std::function<Order()> order;
        std::function<void(NamedFields&)> expect;  // changes to the v193 market order
    };
    const std::vector<Case> cases = {
        {"market", 193, [] { return market_buy(10); }, [](NamedFields&) {}},
        {"fractional market sell", 193,
         [] {
             auto o = market_buy(0.4567);
             o.action = "SELL";
             return o;
         },
         [](NamedFields& f) { f.set("action", "SELL").set("totalQuantity", "0.4567"); }},
        {"limit", 193,
         [] {
             auto o = market_buy(5);
             o.orderType = "LMT";
             o.lmtPrice = 187.25;
             o.tif = "DAY";
             return o;
         },
         [](NamedFields& f) {
             f.set("totalQuantity", "5").set("orderType", "LMT").set("lmtPrice", "187.25").set("tif", "DAY");
         }},
        {"stop", 193,
         [] {
             auto o = market_buy(3);
             o.action = "SELL";
             o.orderType = "STP";
             o.auxPrice = 95.5;
             return o;
         },
         [](NamedFields& f) {
             f.set("action", "SELL").set("totalQuantity", "3").set("orderType", "STP").set("auxPrice", "95.5");
         }},
        {"trail by amount", 193,
         [] {
             auto o = market_buy(2);
             o.action = "SELL";
             o.orderType = "TRAIL";
             o.auxPrice = 1.25;
             o.tif = "GTC";
             return o;
         },
         [](NamedFields& f) {
             f.set("action", "SELL").set("totalQuantity", "2").set("orderType", "TRAIL")
                 .set("auxPrice", "1.25").set("tif", "GTC");
         }},
        {"trail by percent", 193,
         [] {
             auto o = market_buy(2);
             o.action = "SELL";
             o.orderType = "TRAIL";
             o.trailingPercent = 2.5;
             return o;
         },
         [](NamedFields& f) {
             f.set("action", "SELL").set("totalQuantity", "2").set("orderType", "TRAIL")
                 .set("trailingPercent", "2.5");
         }},
        {"cash quantity", 193,
         [] {
             auto o = market_buy(0);
             o.cashQty = 60.0;
             o.tif = "DAY";
             return o;
         },
         [](NamedFields& f) { f.set("totalQuantity", "0").set("cashQty", "60").set("tif", "DAY"); }},
        {"bracket child", 193,
         [] {
             auto o = market_buy(10);
             o.action = "SELL";
             o.orderType = "STP";
             o.auxPrice = 90;
             o.parentId = 16;
             o.transmit = false;
             return o;
         },
         [](NamedFields& f) {
             f.set("action", "SELL").set("orderType", "STP").set("auxPrice", "90").set("parentId", "16")
                 .set("transmit", "0");
         }},
        {"account and order ref", 193,
         [] {
             auto o = market_buy(1);
             o.account = "DU123456";
             o.orderRef = "sig-42";
             return o;
         },
         [](NamedFields& f) { f.set("totalQuantity", "1").set("account", "DU123456").set("orderRef", "sig-42"); }},
        // Versions: each step of the range changes the tail of the message.
        {"v192 has no open-order CME tags but the order ones", 192, [] { return market_buy(10); },
         [](NamedFields&) {}},
        {"v191 lacks manualOrderIndicator", 191, [] { return market_buy(10); },
         [](NamedFields& f) { f.remove("manualOrderIndicator"); }},
        {"v188 sends the RFQ fields", 188, [] { return market_buy(10); },
         [](NamedFields& f) {
             f.remove("manualOrderIndicator").remove("includeOvernight");
             f.insert_after("professionalCustomer", "rfq1", "").insert_after("rfq1", "rfq2", "2147483647");
         }},
        {"v184 before RFQ", 184, [] { return market_buy(10); },
         [](NamedFields& f) { f.remove("manualOrderIndicator").remove("includeOvernight"); }},
        {"v183 lacks professionalCustomer", 183, [] { return market_buy(10); },
         [](NamedFields& f) {
             f.remove("manualOrderIndicator").remove("includeOvernight").remove("professionalCustomer");
         }},
        {"v176 sends faProfile and no customer fields", 176, [] { return market_buy(10); },
         [](NamedFields& f) {
             f.remove("manualOrderIndicator").remove("includeOvernight").remove("professionalCustomer")
                 .remove("customerAccount");
             f.insert_after("faPercentage", "faProfile", "");
         }},
        {"v163 minimum", 163, [] { return market_buy(10); },
         [](NamedFields& f) {
             f.remove("manualOrderIndicator").remove("includeOvernight").remove("professionalCustomer")
                 .remove("customerAccount").remove("manualOrderTime").remove("advancedErrorOverride");
             f.insert_after("faPercentage", "faProfile", "");
         }},
    };
    for (const auto& c : cases) {
        NamedFields expected = recorded_market_order_v193();
        c.expect(expected);
        const auto got = request::place_order(ServerFeatures(c.version), 17, Contract::stock("AAPL"), c.order());
        expect_same_fields(c.name, expected, got);
    }
}

TEST(PlaceOrderEncoder, RefusesLayoutsItCannotWrite) {
    Order peg = market_buy(1);
    peg.orderType = "PEG BENCH";
    EXPECT_THROW(request::place_order(ServerFeatures(193), 1, Contract::stock("AAPL"), peg),
                 std::invalid_argument);
    Contract bag = Contract::stock("AAPL");
    bag.secType = "BAG";
    EXPECT_THROW(request::place_order(ServerFeatures(193), 1, bag, market_buy(1)), std::invalid_argument);
}

TEST(RequestEncoders, MatchRecordedFrames) {
    const Contract aapl = Contract::stock("AAPL");
    const ServerFeatures v193(193), v176(176), v175(175), v191(191);
    request::HistoricalDataRequest hist;
    hist.durationStr = "2 D";
    hist.barSizeSetting = "5 mins";
    struct Case {
        std::string name;
        std::string got;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"startApi", request::start_api(7), {"71", "2", "7", ""}},
        {"reqIds", request::req_ids(), {"8", "1", "1"}},
        {"reqCurrentTime", request::req_current_time(), {"49", "1"}},
        {"reqManagedAccts", request::req_managed_accounts(), {"17", "1"}},
        {"reqMarketDataType delayed", request::req_market_data_type(3), {"59", "1", "3"}},
        {"reqPositions", request::req_positions(), {"61", "1"}},
        {"cancelPositions", request::cancel_positions(), {"64", "1"}},
        {"reqAccountUpdates", request::req_account_updates(true, "DU1"), {"6", "2", "1", "DU1"}},
        {"reqAccountUpdates off", request::req_account_updates(false, "DU1"), {"6", "2", "0", "DU1"}},
        {"reqAccountSummary", request::req_account_summary(9001, "All", "NetLiquidation,BuyingPower"),
         {"62", "1", "9001", "All", "NetLiquidation,BuyingPower"}},
        {"cancelAccountSummary", request::cancel_account_summary(9001), {"63", "1", "9001"}},
        {"reqContractDetails v193", request::req_contract_details(v193, 12, aapl),
         {"9", "8", "12", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", "", ""}},
        {"reqContractDetails v175 has no issuerId", request::req_contract_details(v175, 12, aapl),
         {"9", "8", "12", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", ""}},
        {"cancelOrder v193", request::cancel_order(v193, 17), {"4", "17", "", "", ""}},
        {"cancelOrder v191 keeps the version", request::cancel_order(v191, 17), {"4", "1", "17", ""}},
        {"cancelOrder v188 has RFQ fields", request::cancel_order(ServerFeatures(188), 17),
         {"4", "1", "17", "", "", "", "2147483647"}},
        {"cancelOrder v163", request::cancel_order(ServerFeatures(163), 17), {"4", "1", "17"}},
        {"reqGlobalCancel v193", request::req_global_cancel(v193), {"58", "", ""}},
        {"reqGlobalCancel v176", request::req_global_cancel(v176), {"58", "1"}},
        {"reqOpenOrders", request::req_open_orders(), {"5", "1"}},
        {"reqAllOpenOrders", request::req_all_open_orders(), {"16", "1"}},
        {"reqAutoOpenOrders", request::req_auto_open_orders(true), {"15", "1", "1"}},
        {"reqExecutions", request::req_executions(33), {"7", "3", "33", "0", "", "", "", "", "", ""}},
        {"reqMktData streaming", request::req_mkt_data(44, aapl, "", false, false),
         {"1", "11", "44", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", "0", "0", ""}},
        {"reqMktData snapshot", request::req_mkt_data(45, aapl, "233", true, false),
         {"1", "11", "45", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "233", "1", "0", ""}},
        {"cancelMktData", request::cancel_mkt_data(44), {"2", "1", "44"}},
        {"reqHistoricalData", request::req_historical_data(55, aapl, hist),
         {"20", "55", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", "5 mins",
          "2 D", "1", "TRADES", "1", "0", ""}},
        {"cancelHistoricalData", request::cancel_historical_data(55), {"25", "1", "55"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fields_of(c.got), c.expected) << c.name;
        EXPECT_EQ(c.got, payload(c.expected)) << c.name;
    }
}

TEST(Handshake, SendsApiPrefixAndLengthPrefixedVersionRange) {
    EXPECT_EQ(request::handshake(), "API\0\0\0\0\x09v163..193"s);
    EXPECT_EQ(request::handshake(100, 187), "API\0\0\0\0\x09v100..187"s);
}

}  // namespace
