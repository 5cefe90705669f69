// Decoders against frames recorded from the protocol's field orders (PROTOCOL.md).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"
#include "tws/messages.h"

using namespace tandrel::tws;
using namespace tandrel::tws::testing;

namespace {

template <typename T>
T decode_as(const std::vector<std::string>& fields, int version = 193) {
    const auto m = msg::decode_message(payload(fields), ServerFeatures(version));
    const T* value = msg::get_if<T>(m);
    if (value == nullptr) throw std::string("decoded to another message, index ") + std::to_string(m.index());
    return *value;
}

// Keeps the one message decode_frame() hands over whole; views and ticks are not expected here.
class KeepingSink final : public msg::FrameSink {
public:
    void message(msg::Message&& m) override { kept.push_back(std::move(m)); }
    void tick(const msg::TickPrice&) override { ADD_FAILURE() << "a tick"; }
    void tick(const msg::TickSize&) override { ADD_FAILURE() << "a tick"; }
    void tick(const msg::TickGeneric&) override { ADD_FAILURE() << "a tick"; }
    void account_line(const msg::AccountLineView&) override { ADD_FAILURE() << "an account line"; }
    void order_status(const msg::OrderStatusView&) override { ADD_FAILURE() << "an order status"; }
    void execution(const msg::ExecutionView&) override { ADD_FAILURE() << "an execution"; }
    void commission_report(const msg::CommissionReportView&) override { ADD_FAILURE() << "a report"; }
    void tick_string(const msg::TickStringView&) override { ADD_FAILURE() << "a tick"; }
    std::vector<msg::Message> kept;
};

// The same record through decode_frame(), which reads the most frequent messages in one walk.
template <typename T>
T decode_framed_as(const std::vector<std::string>& fields, int version = 193) {
    const std::string frame = payload(fields);
    KeepingSink sink;
    msg::decode_frame(frame, ServerFeatures(version), sink);
    if (sink.kept.size() != 1) throw std::string("frame handed over ") + std::to_string(sink.kept.size());
    const T* value = msg::get_if<T>(sink.kept[0]);
    if (value == nullptr) throw std::string("decoded to another message, index ") + std::to_string(sink.kept[0].index());
    return *value;
}

// openOrder of a working LMT BUY 100 AAPL at server version 193, as TWS sends it.
NamedFields recorded_open_order_v193() {
    NamedFields f;
    f.add("msgId", "5").add("orderId", "17");
    f.add("conId", "265598").add("symbol", "AAPL").add("secType", "STK").add("lastTradeDate", "")
        .add("strike", "0").add("right", "?").add("multiplier", "").add("exchange", "SMART")
        .add("currency", "USD").add("localSymbol", "AAPL").add("tradingClass", "NMS");
    f.add("action", "BUY").add("totalQuantity", "100").add("orderType", "LMT").add("lmtPrice", "187.5")
        .add("auxPrice", "0").add("tif", "DAY").add("ocaGroup", "").add("account", "DU123456")
        .add("openClose", "").add("origin", "0").add("orderRef", "sig-1").add("clientId", "2")
        .add("permId", "1376098375").add("outsideRth", "0").add("hidden", "0")
        .add("discretionaryAmt", "0").add("goodAfterTime", "").add("sharesAllocation", "")
        .add("faGroup", "").add("faMethod", "").add("faPercentage", "").add("modelCode", "")
        .add("goodTillDate", "").add("rule80A", "").add("percentOffset", "").add("settlingFirm", "")
        .add("shortSaleSlot", "0").add("designatedLocation", "").add("exemptCode", "-1")
        .add("auctionStrategy", "0").add("startingPrice", "").add("stockRefPrice", "").add("delta", "")
        .add("stockRangeLower", "").add("stockRangeUpper", "").add("displaySize", "2147483647")
        .add("blockOrder", "0").add("sweepToFill", "0").add("allOrNone", "0").add("minQty", "")
        .add("ocaType", "3").add("eTradeOnly", "0").add("firmQuoteOnly", "0").add("nbboPriceCap", "")
        .add("parentId", "0").add("triggerMethod", "0");
    f.add("volatility", "").add("volatilityType", "0").add("deltaNeutralOrderType", "None")
        .add("deltaNeutralAuxPrice", "").add("dnConId", "0").add("dnSettlingFirm", "")
        .add("dnClearingAccount", "").add("dnClearingIntent", "").add("dnOpenClose", "")
        .add("dnShortSale", "0").add("dnShortSaleSlot", "0").add("dnDesignatedLocation", "")
        .add("continuousUpdate", "0").add("referencePriceType", "0");
    f.add("trailStopPrice", "").add("trailingPercent", "").add("basisPoints", "")
        .add("basisPointsType", "").add("comboLegsDescription", "").add("comboLegs", "0")
        .add("orderComboLegs", "0").add("smartComboRoutingParams", "0");
    f.add("scaleInitLevelSize", "").add("scaleSubsLevelSize", "").add("scalePriceIncrement", "")
        .add("hedgeType", "").add("optOutSmartRouting", "0").add("clearingAccount", "")
        .add("clearingIntent", "IB").add("notHeld", "0").add("deltaNeutralContract", "0")
        .add("algoStrategy", "").add("solicited", "0");
    f.add("whatIf", "0").add("status", "Submitted").add("initMarginBefore", "")
        .add("maintMarginBefore", "").add("equityWithLoanBefore", "").add("initMarginChange", "")
        .add("maintMarginChange", "").add("equityWithLoanChange", "").add("initMarginAfter", "")
        .add("maintMarginAfter", "").add("equityWithLoanAfter", "").add("commission", "")
        .add("minCommission", "").add("maxCommission", "").add("commissionCurrency", "")
        .add("warningText", "");
    f.add("randomizeSize", "0").add("randomizePrice", "0").add("conditions", "0")
        .add("adjustedOrderType", "None").add("triggerPrice", "").add("trailStopPrice2", "")
        .add("lmtPriceOffset", "").add("adjustedStopPrice", "").add("adjustedStopLimitPrice", "")
        .add("adjustedTrailingAmount", "").add("adjustableTrailingUnit", "0")
        .add("softDollarTierName", "").add("softDollarTierValue", "").add("softDollarTierDisplay", "")
        .add("cashQty", "").add("dontUseAutoPriceForHedge", "1").add("isOmsContainer", "0")
        .add("discretionaryUpToLimitPrice", "0").add("usePriceMgmtAlgo", "0").add("duration", "")
        .add("postToAts", "").add("autoCancelParent", "0");
    f.add("minTradeQty", "").add("minCompeteSize", "").add("competeAgainstBestOffset", "")
        .add("midOffsetAtWhole", "").add("midOffsetAtHalf", "").add("customerAccount", "")
        .add("professionalCustomer", "0").add("bondAccruedInterest", "").add("includeOvernight", "0")
        .add("extOperator", "").add("manualOrderIndicator", "");
    return f;
}

TEST(OpenOrderDecoder, ReadsRecordedFramesAcrossVersions) {
    struct Case {
        std::string name;
        int version;
        std::function<void(NamedFields&)> edit;
    };
    const std::vector<Case> cases = {
        {"v193", 193, [](NamedFields&) {}},
        {"v192 without CME tags", 192,
         [](NamedFields& f) { f.remove("extOperator").remove("manualOrderIndicator"); }},
        {"v185", 185,
         [](NamedFields& f) {
             f.remove("extOperator").remove("manualOrderIndicator").remove("includeOvernight");
         }},
        {"v176 with faProfile", 176,
         [](NamedFields& f) {
             f.remove("extOperator").remove("manualOrderIndicator").remove("includeOvernight")
                 .remove("bondAccruedInterest").remove("professionalCustomer").remove("customerAccount");
             f.insert_after("faPercentage", "faProfile", "");
         }},
        {"v163", 163,
         [](NamedFields& f) {
             f.remove("extOperator").remove("manualOrderIndicator").remove("includeOvernight")
                 .remove("bondAccruedInterest").remove("professionalCustomer").remove("customerAccount");
             f.remove("minTradeQty").remove("minCompeteSize").remove("competeAgainstBestOffset")
                 .remove("midOffsetAtWhole").remove("midOffsetAtHalf");
             f.insert_after("faPercentage", "faProfile", "");
         }},
    };
    for (const auto& c : cases) {
        NamedFields frame = recorded_open_order_v193();
        c.edit(frame);
        for (const auto& m : {decode_as<msg::OpenOrder>(frame.values(), c.version),
                              decode_framed_as<msg::OpenOrder>(frame.values(), c.version)}) {
        EXPECT_EQ(m.order.orderId, 17) << c.name;
        EXPECT_EQ(m.contract.conId, 265598) << c.name;
        EXPECT_EQ(m.contract.symbol, "AAPL") << c.name;
        EXPECT_EQ(m.order.action, "BUY") << c.name;
        EXPECT_EQ(m.order.totalQuantity, 100.0) << c.name;
        EXPECT_EQ(m.order.orderType, "LMT") << c.name;
        EXPECT_EQ(m.order.lmtPrice, 187.5) << c.name;
        EXPECT_EQ(m.order.tif, "DAY") << c.name;
        EXPECT_EQ(m.order.account, "DU123456") << c.name;
        EXPECT_EQ(m.order.orderRef, "sig-1") << c.name;
        EXPECT_EQ(m.order.clientId, 2) << c.name;
        EXPECT_EQ(m.order.permId, 1376098375) << c.name;
        EXPECT_EQ(m.order.displaySize, kUnsetInt) << c.name;
        EXPECT_EQ(m.order.cashQty, kUnsetDouble) << c.name;
        EXPECT_TRUE(m.order.dontUseAutoPriceForHedge) << c.name;
        EXPECT_EQ(m.state.status, "Submitted") << c.name;
        }
    }
}

TEST(OpenOrderDecoder, ReadsTrailCashAndBracketFields) {
    NamedFields frame = recorded_open_order_v193();
    frame.set("orderType", "TRAIL").set("lmtPrice", "").set("auxPrice", "").set("trailingPercent", "2.5")
        .set("trailStopPrice2", "180.25").set("parentId", "16").set("totalQuantity", "0.3567")
        .set("cashQty", "60").set("permId", "9007199254740993");
    for (const auto& m : {decode_as<msg::OpenOrder>(frame.values()), decode_framed_as<msg::OpenOrder>(frame.values())}) {
    EXPECT_EQ(m.order.orderType, "TRAIL");
    EXPECT_EQ(m.order.lmtPrice, kUnsetDouble);
    EXPECT_EQ(m.order.trailingPercent, 2.5);
    EXPECT_EQ(m.order.trailStopPrice, 180.25);
    EXPECT_EQ(m.order.parentId, 16);
    EXPECT_DOUBLE_EQ(m.order.totalQuantity, 0.3567);
    EXPECT_EQ(m.order.cashQty, 60.0);
    EXPECT_EQ(m.order.permId, 9007199254740993LL);
    }
}

TEST(OpenOrderDecoder, ReadsConditionsAndAlgoBlocks) {
    NamedFields frame = recorded_open_order_v193();
    frame.set("algoStrategy", "Adaptive").insert_after("algoStrategy", "algoCount", "1")
        .insert_after("algoCount", "algoTag", "adaptivePriority").insert_after("algoTag", "algoValue", "Normal");
    // one price condition: type, conjunction, isMore, value, conId, exchange, triggerMethod
    frame.set("conditions", "1");
    std::vector<std::pair<std::string, std::string>> cond = {
        {"cType", "1"}, {"cConj", "a"}, {"cMore", "1"}, {"cValue", "190"}, {"cConId", "265598"},
        {"cExch", "SMART"}, {"cTrigger", "0"}, {"cIgnoreRth", "0"}, {"cCancel", "0"}};
    std::string after = "conditions";
    for (auto& [n, v] : cond) {
        frame.insert_after(after, n, v);
        after = n;
    }
    for (const auto& m : {decode_as<msg::OpenOrder>(frame.values()), decode_framed_as<msg::OpenOrder>(frame.values())}) {
        ASSERT_EQ(m.order.algoParams.size(), 1u);
        EXPECT_EQ(m.order.algoParams[0].tag, "adaptivePriority");
        EXPECT_EQ(m.order.adjustedOrderType, "None");
        EXPECT_EQ(m.state.status, "Submitted");
    }
    // A condition of a type no client knows: refused by both, with the same words.
    frame.set("cType", "9");
    std::string general, framed;
    try {
        (void)decode_as<msg::OpenOrder>(frame.values());
    } catch (const DecodeError& e) {
        general = e.what();
    }
    try {
        (void)decode_framed_as<msg::OpenOrder>(frame.values());
    } catch (const DecodeError& e) {
        framed = e.what();
    }
    EXPECT_EQ(general, "open order: unknown order condition type 9");
    EXPECT_EQ(framed, general);
}

TEST(Decoders, ReadRecordedFramesOfEveryDomain) {
    {
        const auto m = decode_as<msg::OrderStatusData>(
            {"3", "17", "Filled", "10", "0", "187.31", "1376098375", "0", "187.31", "2", "", "0"});
        EXPECT_EQ(m.status.orderId, 17);
        EXPECT_EQ(m.status.status, "Filled");
        EXPECT_EQ(m.status.filled, 10.0);
        EXPECT_EQ(m.status.remaining, 0.0);
        EXPECT_EQ(m.status.avgFillPrice, 187.31);
        EXPECT_EQ(m.status.clientId, 2);
    }
    {
        const auto m = decode_as<msg::ExecutionData>(
            {"11", "-1", "17", "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS",
             "0000e0d5.6576a9b8.01.01", "20261218 10:01:02 America/New_York", "DU123456", "ISLAND",
             "BOT", "0.4", "150.02", "1376098375", "2", "0", "0.4", "150.02", "sig-1", "", "", "", "2",
             "0"});
        EXPECT_EQ(m.reqId, -1);
        EXPECT_EQ(m.execution.orderId, 17);
        EXPECT_EQ(m.contract.symbol, "AAPL");
        EXPECT_EQ(m.execution.execId, "0000e0d5.6576a9b8.01.01");
        EXPECT_EQ(m.execution.side, "BOT");
        EXPECT_DOUBLE_EQ(m.execution.shares, 0.4);
        EXPECT_EQ(m.execution.price, 150.02);
        EXPECT_EQ(m.execution.lastLiquidity, 2);
    }
    {
        // before pendingPriceRevision (v177): one field less
        const auto m = decode_as<msg::ExecutionData>(
            {"11", "5", "17", "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS",
             "e1", "t", "DU1", "ISLAND", "SLD", "3", "10", "1", "2", "0", "3", "10", "", "", "", "", "1"},
            177);
        EXPECT_EQ(m.reqId, 5);
        EXPECT_EQ(m.execution.side, "SLD");
        EXPECT_EQ(m.execution.shares, 3.0);
    }
    {
        const auto m = decode_as<msg::CommissionReportData>(
            {"59", "1", "e1", "1.0", "USD", "1.7976931348623157E308", "1.7976931348623157E308", ""});
        EXPECT_EQ(m.report.execId, "e1");
        EXPECT_EQ(m.report.commission, 1.0);
        EXPECT_EQ(m.report.realizedPNL, kUnsetDouble);
    }
    {
        const std::vector<std::string> fields = {"61", "3", "DU123456", "265598", "AAPL", "STK", "", "0.0", "",
                                                 "", "NASDAQ", "USD", "AAPL", "NMS", "12.5", "151.3"};
        for (const auto& m : {decode_as<msg::PositionData>(fields), decode_framed_as<msg::PositionData>(fields)}) {
            EXPECT_EQ(m.position.account, "DU123456");
            EXPECT_EQ(m.position.contract.symbol, "AAPL");
            EXPECT_EQ(m.position.contract.multiplier, "");
            EXPECT_EQ(m.position.position, 12.5);
            EXPECT_EQ(m.position.avgCost, 151.3);
        }
    }
    {
        const std::vector<std::string> fields = {"7", "8", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ",
                                                 "USD", "AAPL", "NMS", "-3", "190.5", "-571.5", "185", "-16.5",
                                                 "0", "DU123456"};
        for (const auto& m : {decode_as<msg::PortfolioValue>(fields), decode_framed_as<msg::PortfolioValue>(fields)}) {
            EXPECT_EQ(m.item.contract.primaryExchange, "NASDAQ");
            EXPECT_EQ(m.item.position, -3.0);
            EXPECT_EQ(m.item.marketPrice, 190.5);
            EXPECT_EQ(m.item.marketValue, -571.5);
            EXPECT_EQ(m.item.averageCost, 185.0);
            EXPECT_EQ(m.item.unrealizedPNL, -16.5);
            EXPECT_EQ(m.item.account, "DU123456");
        }
    }
    {
        const auto m = decode_as<msg::AccountValueData>({"6", "2", "NetLiquidation", "100000.5", "USD", "DU1"});
        EXPECT_EQ(m.value.tag, "NetLiquidation");
        EXPECT_EQ(m.value.value, "100000.5");
        EXPECT_EQ(m.value.account, "DU1");
    }
    {
        const auto m = decode_as<msg::AccountSummaryData>({"63", "1", "9001", "DU1", "BuyingPower", "400000", "USD"});
        EXPECT_EQ(m.reqId, 9001);
        EXPECT_EQ(m.row.tag, "BuyingPower");
        EXPECT_EQ(m.row.currency, "USD");
    }
    EXPECT_EQ(decode_as<msg::AccountSummaryEnd>({"64", "1", "9001"}).reqId, 9001);
    EXPECT_EQ(decode_as<msg::AccountDownloadEnd>({"54", "1", "DU1"}).account, "DU1");
    EXPECT_EQ(decode_as<msg::AccountUpdateTime>({"8", "1", "10:02"}).time, "10:02");
    decode_as<msg::PositionEnd>({"62", "1"});
    decode_as<msg::OpenOrderEnd>({"53", "1"});
    EXPECT_EQ(decode_as<msg::ExecutionDataEnd>({"55", "1", "5"}).reqId, 5);
    EXPECT_EQ(decode_as<msg::NextValidId>({"9", "1", "1001"}).orderId, 1001);
    EXPECT_EQ(decode_as<msg::CurrentTime>({"49", "1", "1797588000"}).time, 1797588000);
    EXPECT_EQ(decode_as<msg::ManagedAccounts>({"15", "1", "DU1,DU2,"}).accounts,
              (std::vector<std::string>{"DU1", "DU2"}));
    {
        const auto m = decode_as<msg::TickPrice>({"1", "3", "44", "1", "187.3", "200", "1"});
        EXPECT_EQ(m.reqId, 44);
        EXPECT_EQ(m.tickType, tick::bid);
        EXPECT_EQ(m.price, 187.3);
        EXPECT_EQ(m.size, 200.0);
        EXPECT_EQ(m.attrMask, 1);
    }
    {
        const auto m = decode_as<msg::TickSize>({"2", "6", "44", "8", "12345.5"});
        EXPECT_EQ(m.tickType, tick::volume);
        EXPECT_EQ(m.size, 12345.5);
    }
    EXPECT_EQ(decode_as<msg::TickString>({"46", "6", "44", "45", "1797588000"}).value, "1797588000");
    EXPECT_EQ(decode_as<msg::TickGeneric>({"45", "6", "44", "49", "0"}).tickType, 49);
    EXPECT_EQ(decode_as<msg::TickSnapshotEnd>({"57", "1", "45"}).reqId, 45);
    EXPECT_EQ(decode_as<msg::MarketDataType>({"58", "1", "44", "3"}).marketDataType, 3);
    {
        const auto m = decode_as<msg::HistoricalData>(
            {"17", "55", "20261217  09:30:00", "20261218  10:00:00", "2",
             "1797514200", "187", "188", "186.5", "187.5", "12000", "187.2", "310",
             "1797514500", "187.5", "189", "187.25", "188.75", "9000.5", "188.1", "205"});
        EXPECT_EQ(m.reqId, 55);
        ASSERT_EQ(m.bars.size(), 2u);
        EXPECT_EQ(m.bars[0].date, "1797514200");
        EXPECT_EQ(m.bars[1].close, 188.75);
        EXPECT_EQ(m.bars[1].volume, 9000.5);
        EXPECT_EQ(m.bars[1].barCount, 205);
    }
    {
        const auto m = decode_as<msg::Error>({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
        EXPECT_EQ(m.id, -1);
        EXPECT_EQ(m.code, 2104);
        EXPECT_EQ(m.message, "Market data farm connection is OK:usfarm");
    }
    {
        const auto m = decode_as<msg::Error>({"4", "2", "17", "201", "Order rejected", "{\"reason\":1}"});
        EXPECT_EQ(m.advancedOrderRejectJson, "{\"reason\":1}");
    }
    EXPECT_EQ(decode_as<msg::Error>({"4", "2", "12", "200", "No security definition"}, 165).code, 200);
    EXPECT_EQ(decode_as<msg::ContractDataEnd>({"52", "1", "12"}).reqId, 12);
}

std::vector<std::string> contract_data_v193() {
    return {"10", "12", "AAPL", "STK", "", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS", "265598",
            "0.01", "", "ACTIVETIM,AD,ADJUST,LMT,MKT,STP,TRAIL", "SMART,AMEX,NYSE", "1", "0",
            "APPLE INC", "NASDAQ", "", "Technology", "Computers", "Computers", "US/Eastern",
            "20261218:0400-20261218:2000", "20261218:0930-20261218:1600", "", "", "1", "ISIN",
            "US0378331005", "1", "", "", "26,26", "", "COMMON", "0.0001", "0.0001", "100", "0"};
}

TEST(ContractDataDecoder, ReadsRecordedFramesAcrossVersions) {
    {
        const auto m = decode_as<msg::ContractData>(contract_data_v193());
        EXPECT_EQ(m.reqId, 12);
        EXPECT_EQ(m.details.contract.symbol, "AAPL");
        EXPECT_EQ(m.details.contract.conId, 265598);
        EXPECT_EQ(m.details.contract.primaryExchange, "NASDAQ");
        EXPECT_EQ(m.details.longName, "APPLE INC");
        EXPECT_EQ(m.details.minTick, 0.01);
        ASSERT_EQ(m.details.secIdList.size(), 1u);
        EXPECT_EQ(m.details.secIdList[0].value, "US0378331005");
        EXPECT_EQ(m.details.stockType, "COMMON");
        EXPECT_EQ(m.details.minSize, 0.0001);
        EXPECT_EQ(m.details.suggestedSizeIncrement, 100.0);
    }
    {
        // v181: no lastTradeDate, no ineligibility reasons
        auto fields = contract_data_v193();
        fields.erase(fields.begin() + 5);  // lastTradeDate
        fields.pop_back();                 // ineligibility count
        const auto m = decode_as<msg::ContractData>(fields, 181);
        EXPECT_EQ(m.details.contract.conId, 265598);
        EXPECT_EQ(m.details.suggestedSizeIncrement, 100.0);
    }
    {
        // v163: version field, mdSizeMultiplier and sizeMinTick instead of the size rules
        auto fields = contract_data_v193();
        fields.erase(fields.begin() + 5);
        fields.pop_back();
        fields.insert(fields.begin() + 1, "8");                  // version
        fields.insert(fields.begin() + 15, "1");                 // mdSizeMultiplier after minTick
        fields.erase(fields.end() - 3, fields.end());            // size rules
        fields.push_back("0.0001");                              // sizeMinTick
        const auto m = decode_as<msg::ContractData>(fields, 163);
        EXPECT_EQ(m.reqId, 12);
        EXPECT_EQ(m.details.contract.conId, 265598);
        EXPECT_EQ(m.details.orderTypes, "ACTIVETIM,AD,ADJUST,LMT,MKT,STP,TRAIL");
        EXPECT_EQ(m.details.stockType, "COMMON");
        EXPECT_EQ(m.details.minSize, kUnsetDecimal);
    }
}

TEST(Decoders, ReportBadInputWithoutReadingPastTheFrame) {
    struct Case {
        std::string name;
        std::vector<std::string> fields;
        bool truncate_last_nul;
    };
    const std::vector<Case> cases = {
        {"text for a number", {"9", "1", "abc"}, false},
        {"missing fields", {"3", "17", "Filled"}, false},
        {"truncated last field", {"61", "3", "DU1", "265598", "AAPL"}, true},
        {"history count larger than the frame", {"17", "55", "a", "b", "100000000"}, false},
        {"negative count", {"17", "55", "a", "b", "-1"}, false},
        {"open order cut short", recorded_open_order_v193().values(), true},
        {"message id not a number", {"x1"}, false},
        {"empty payload", {}, false},
    };
    for (const auto& c : cases) {
        std::string p = payload(c.fields);
        if (c.truncate_last_nul && !p.empty()) p.pop_back();
        if (c.name == "open order cut short") p.resize(p.size() / 2);
        EXPECT_THROW(msg::decode_message(p, ServerFeatures(193)), DecodeError) << c.name;
        KeepingSink sink;
        EXPECT_THROW(msg::decode_frame(p, ServerFeatures(193), sink), DecodeError) << c.name;
        EXPECT_TRUE(sink.kept.empty()) << c.name;
    }
}

// completedOrder of a refused MKT BUY 5 TSLA at server version 193, in the field order TWS's
// own client reads.
NamedFields recorded_completed_order_v193() {
    NamedFields f;
    f.add("msgId", "101").add("conId", "76792991").add("symbol", "TSLA").add("secType", "STK")
        .add("lastTradeDate", "").add("strike", "0").add("right", "").add("multiplier", "")
        .add("exchange", "SMART").add("currency", "USD").add("localSymbol", "TSLA").add("tradingClass", "NMS")
        .add("action", "BUY").add("totalQuantity", "5").add("orderType", "MKT").add("lmtPrice", "")
        .add("auxPrice", "").add("tif", "DAY").add("ocaGroup", "").add("account", "DU123456")
        .add("openClose", "").add("origin", "0").add("orderRef", "tdl-41-1").add("permId", "1376098399")
        .add("outsideRth", "0").add("hidden", "0").add("discretionaryAmt", "0").add("goodAfterTime", "")
        .add("faGroup", "").add("faMethod", "").add("faPercentage", "").add("modelCode", "")
        .add("goodTillDate", "").add("rule80A", "").add("percentOffset", "").add("settlingFirm", "")
        .add("shortSaleSlot", "0").add("designatedLocation", "").add("exemptCode", "-1")
        .add("startingPrice", "").add("stockRefPrice", "").add("delta", "").add("stockRangeLower", "")
        .add("stockRangeUpper", "").add("displaySize", "").add("sweepToFill", "0").add("allOrNone", "0")
        .add("minQty", "").add("ocaType", "3").add("triggerMethod", "0").add("volatility", "")
        .add("volatilityType", "0").add("deltaNeutralOrderType", "").add("deltaNeutralAuxPrice", "")
        .add("continuousUpdate", "0").add("referencePriceType", "0").add("trailStopPrice", "")
        .add("trailingPercent", "").add("comboLegsDescription", "").add("comboLegs", "0")
        .add("orderComboLegs", "0").add("smartComboRoutingParams", "0").add("scaleInitLevelSize", "")
        .add("scaleSubsLevelSize", "").add("scalePriceIncrement", "").add("hedgeType", "")
        .add("clearingAccount", "").add("clearingIntent", "").add("notHeld", "0")
        .add("deltaNeutralContract", "0").add("algoStrategy", "").add("solicited", "0")
        .add("status", "Inactive").add("randomizeSize", "0").add("randomizePrice", "0").add("conditions", "0")
        .add("stopPrice", "").add("lmtPriceOffset", "").add("cashQty", "").add("dontUseAutoPriceForHedge", "0")
        .add("isOmsContainer", "0").add("autoCancelDate", "").add("filledQuantity", "0")
        .add("refFuturesConId", "0").add("autoCancelParent", "0").add("shareholder", "")
        .add("imbalanceOnly", "0").add("routeMarketableToBbo", "0").add("parentPermId", "0")
        .add("completedTime", "20261221 10:00:01 America/New_York").add("completedStatus", "Inactive")
        .add("pegBestPegMid1", "").add("pegBestPegMid2", "").add("pegBestPegMid3", "").add("pegBestPegMid4", "")
        .add("pegBestPegMid5", "").add("customerAccount", "").add("professionalCustomer", "0");
    return f;
}

TEST(CompletedOrderDecoder, ReadsRecordedFramesAcrossVersions) {
    struct Case {
        std::string name;
        int version;
        std::function<void(NamedFields&)> edit;
    };
    const Case cases[] = {
        {"v193", 193, [](NamedFields&) {}},
        {"v176_with_fa_profile", 176,
         [](NamedFields& f) {
             f.remove("customerAccount").remove("professionalCustomer");
             f.fields.insert(f.fields.begin() + 31, {"faProfile", ""});
         }},
        {"filled", 193,
         [](NamedFields& f) {
             f.set("status", "Filled").set("completedStatus", "Filled").set("filledQuantity", "5");
         }},
        {"with_an_algo_and_a_condition", 193,
         [](NamedFields& f) {
             f.set("algoStrategy", "Adaptive");
             f.fields.insert(f.fields.begin() + 71, {"algoParamsCount", "1"});
             f.fields.insert(f.fields.begin() + 72, {"tag", "adaptivePriority"});
             f.fields.insert(f.fields.begin() + 73, {"value", "Normal"});
             f.set("conditions", "1");
             // after "conditions": type 3 (time), conjunction, isMore, value, then ignoreRth, cancelOrder
             auto at = f.fields.begin() + 79;
             f.fields.insert(at, {{"ct", "3"}, {"cj", "a"}, {"more", "1"}, {"v", "20261221 15:00:00"},
                                  {"ignoreRth", "0"}, {"cancel", "0"}});
         }},
    };
    for (const auto& c : cases) {
        NamedFields frame = recorded_completed_order_v193();
        c.edit(frame);
        const auto m = decode_as<msg::CompletedOrder>(frame.values(), c.version);
        EXPECT_EQ(m.contract.symbol, "TSLA") << c.name;
        EXPECT_EQ(m.order.action, "BUY") << c.name;
        EXPECT_EQ(m.order.totalQuantity, 5.0) << c.name;
        EXPECT_EQ(m.order.orderRef, "tdl-41-1") << c.name;
        EXPECT_EQ(m.order.permId, 1376098399) << c.name;
        EXPECT_EQ(m.completedTime, "20261221 10:00:01 America/New_York") << c.name;
        if (c.name == "filled") {
            EXPECT_EQ(m.status, "Filled");
            EXPECT_EQ(m.filledQuantity, 5.0);
        } else {
            EXPECT_EQ(m.status, "Inactive") << c.name;
            EXPECT_EQ(m.completedStatus, "Inactive") << c.name;
            EXPECT_EQ(m.filledQuantity, 0.0) << c.name;
        }
    }
    EXPECT_TRUE(std::holds_alternative<msg::CompletedOrdersEnd>(
        msg::decode_message(payload({"102"}), ServerFeatures(193))));
}

TEST(Decoders, TellUnknownFromIgnoredIds) {
    const auto unknown = msg::decode_message(payload({"999", "1"}), ServerFeatures(193));
    ASSERT_TRUE(std::holds_alternative<msg::Unknown>(unknown));
    EXPECT_EQ(std::get<msg::Unknown>(unknown).id, 999);
    const auto ignored = msg::decode_message(payload({"81", "44", "0.01", "9c0001", "3"}), ServerFeatures(193));
    EXPECT_TRUE(std::holds_alternative<msg::Ignored>(ignored));
}

}  // namespace
