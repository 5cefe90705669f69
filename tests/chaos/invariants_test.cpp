// The chaos session's checker on records made by hand: each case plants one fault of the
// client (or none) and names the invariants that must report it.
#include <gtest/gtest.h>

#include <set>

#include "chaos/invariants.h"

namespace tandrel::chaos {
namespace {

using tools::BrokerOrder;

// Two waves: a buy of AAPL, then its full sell; and a close-all plan for its own case.
Plan two_signal_plan() {
    Plan p;
    Wave w1, w2;
    w1.signals.push_back(PlannedSignal{1, "AAPL", "buy", Effect::opens_long, Json{{"id", 1}, {"action", "BUY"}}});
    w2.signals.push_back(PlannedSignal{2, "AAPL", "sell", Effect::closes_long, Json{{"id", 2}, {"action", "SELL"}}});
    p.waves = {w1, w2};
    return p;
}

BrokerOrder order(long long time_ms, const std::string& action, double qty, double filled, const std::string& ref,
                  const std::string& status = "Filled", const std::string& outcome = "accepted") {
    BrokerOrder o;
    o.reference = ref;
    o.time_ms = time_ms;
    o.symbol = "AAPL";
    o.action = action;
    o.type = "MKT";
    o.quantity = qty;
    o.filled = filled;
    o.status = status;
    o.outcome = outcome;
    o.order_id = time_ms;
    return o;
}

ReportRecord report(long long time_ms, long long id, bool success, const std::string& action, double qty) {
    ReportRecord r;
    r.time_ms = time_ms;
    r.signal_id = id;
    r.success = success;
    r.action = action;
    r.symbol = "AAPL";
    r.quantity = qty;
    if (!success) r.failure_reason = "Timeout";
    return r;
}

// A session that went right: buy 10 at 1100, sold at 2100, nothing left anywhere.
ChaosRecords clean() {
    ChaosRecords r;
    r.released_ms = {{1, 1000}, {2, 2000}};
    r.orders = {order(1100, "BUY", 10, 10, "tdl-1-1"), order(2100, "SELL", 10, 10, "tdl-2-1")};
    r.reports = {report(1200, 1, true, "BUY", 10), report(2200, 2, true, "SELL", 10)};
    r.report_calls = {{1200, 1}, {2200, 2}};
    r.final_sync = true;
    return r;
}

std::set<std::string> violated(const Plan& plan, const ChaosRecords& r) {
    std::set<std::string> out;
    for (const auto& v : check_invariants(plan, r)) out.insert(v.invariant);
    return out;
}

struct Case {
    const char* name;
    std::function<void(ChaosRecords&)> plant;
    std::set<std::string> expected;
};

TEST(ChaosChecker, ReportsExactlyTheInvariantsEachPlantedFaultBreaks) {
    const std::vector<Case> cases = {
        {"nothing wrong", [](ChaosRecords&) {}, {}},
        {"the buy sent twice",
         [](ChaosRecords& r) {
             r.orders.insert(r.orders.begin() + 1, order(1150, "BUY", 10, 10, "tdl-1-2"));
             r.broker_positions = {{"AAPL", 10}};
             r.server_positions = {{"AAPL", 10}};
         },
         {"one-order", "reported", "positions"}},
        {"a rejected buy sent again counts once",
         [](ChaosRecords& r) {
             r.orders[0].reference = "tdl-1-2";
             r.orders.insert(r.orders.begin(), order(1050, "BUY", 10, 0, "tdl-1-1", "Inactive", "accepted"));
         },
         {}},
        {"a buy cancelled unfilled and sent again counts once",
         [](ChaosRecords& r) {
             r.orders[0].reference = "tdl-1-2";
             r.orders.insert(r.orders.begin(), order(1050, "BUY", 10, 0, "tdl-1-1", "Cancelled"));
         },
         {}},
        {"the sell reported failed although it filled",
         [](ChaosRecords& r) { r.reports[1] = report(2200, 2, false, "SELL", 10); },
         {"reported", "positions"}},
        {"the sell never reported",
         [](ChaosRecords& r) { r.reports.pop_back(); },
         {"reported", "positions"}},
        {"a temporary failure, then a success",
         [](ChaosRecords& r) { r.reports.insert(r.reports.begin() + 1, report(2150, 2, false, "SELL", 10)); },
         {}},
        {"the buy, rejected, retried after the sell's release is still the buy's",
         [](ChaosRecords& r) {
             r.orders = {order(1100, "BUY", 10, 0, "tdl-1-1", "Inactive"), order(2050, "BUY", 10, 10, "tdl-1-2"),
                         order(2100, "SELL", 10, 10, "tdl-2-1")};
             r.reports = {report(1200, 1, false, "BUY", 10), report(2060, 1, true, "BUY", 10), report(2200, 2, true, "SELL", 10)};
             r.report_calls = {{1200, 1}, {2060, 1}, {2200, 2}};
         },
         {}},
        {"an order whose reference names no signal",
         [](ChaosRecords& r) {
             r.orders.insert(r.orders.begin(), order(500, "SELL", 3, 3, "tdl-77-1"));
             r.broker_positions = {{"AAPL", -3}};
             r.server_positions = {{"AAPL", -3}};
         },
         {"no-stray-order", "positions"}},
        {"the sell sent as a buy",
         [](ChaosRecords& r) {
             r.orders[1] = order(2100, "BUY", 10, 10, "tdl-2-1");
             r.broker_positions = {{"AAPL", 20}};
             r.server_positions = {{"AAPL", 20}};
         },
         {"no-stray-order", "positions"}},
        {"the buy's report accepted twice (an HTTP client resending it)",
         [](ChaosRecords& r) { r.reports.insert(r.reports.begin() + 1, report(1210, 1, true, "BUY", 10)); },
         {"one-report"}},
        {"the server still holds the closed trade",
         [](ChaosRecords& r) { r.server_positions = {{"AAPL", 10}}; },
         {"server-view"}},
        {"no sync after the session", [](ChaosRecords& r) { r.final_sync = false; }, {"server-view"}},
        {"a market-close wave sells the long without a reference; the sell then finds nothing",
         [](ChaosRecords& r) {
             r.orders[1] = order(1500, "SELL", 10, 10, "");
             r.reports[1] = report(2200, 2, false, "SELL", 0);
         },
         {}},
        {"the sell sent without its reference",
         [](ChaosRecords& r) { r.orders[1].reference = ""; },
         {"reported", "positions"}},
        {"the buy reported with a quantity TWS did not fill",
         [](ChaosRecords& r) { r.reports[0].quantity = 12; },
         {"reported", "positions"}},
    };
    const Plan plan = two_signal_plan();
    for (const auto& c : cases) {
        ChaosRecords r = clean();
        c.plant(r);
        EXPECT_EQ(violated(plan, r), c.expected) << c.name;
    }
}

TEST(ChaosChecker, ACloseAllOwnsTheOrdersOfEverySymbolAndFlattensTheBook) {
    Plan plan = two_signal_plan();
    plan.waves[1].signals[0] = PlannedSignal{2, "ALL", "close_all", Effect::close_all, Json{{"id", 2}, {"action", "CLOSE_ALL"}}};
    ChaosRecords r = clean();
    r.reports[1] = report(2200, 2, true, "CLOSE_ALL", 1);
    const auto by_signal = attribute_orders(plan, r);
    ASSERT_EQ(by_signal.count(2), 1u);
    EXPECT_EQ(by_signal.at(2).size(), 1u);
    EXPECT_TRUE(check_invariants(plan, r).empty());
}

// A close-all whose report reached the server only after a later buy's (sent again after a restart)
// took what its orders sold, not the later buy.
TEST(ChaosChecker, ACloseAllReportedLateCountsWhatItsOrdersSold) {
    Plan plan = two_signal_plan();
    plan.waves[1].signals[0] = PlannedSignal{2, "ALL", "close_all", Effect::close_all, Json{{"id", 2}, {"action", "CLOSE_ALL"}}};
    Wave w3;
    w3.signals.push_back(PlannedSignal{3, "AAPL", "buy", Effect::opens_long, Json{{"id", 3}, {"action", "BUY"}}});
    plan.waves.push_back(w3);
    ChaosRecords r = clean();
    r.released_ms[3] = 3000;
    r.orders.push_back(order(3100, "BUY", 5, 5, "tdl-3-1"));
    r.reports = {report(1200, 1, true, "BUY", 10), report(3200, 3, true, "BUY", 5), report(4000, 2, true, "CLOSE_ALL", 1)};
    r.report_calls = {{1200, 1}, {3200, 3}, {4000, 2}};
    r.broker_positions = {{"AAPL", 5}};
    r.server_positions = {{"AAPL", 5}};
    EXPECT_EQ(violated(plan, r), std::set<std::string>{});
}

TEST(ChaosChecker, AShortAndItsPartialCoverAddUpAsTheBrokerHoldsThem) {
    Plan plan;
    Wave w1, w2;
    w1.signals.push_back(PlannedSignal{1, "AAPL", "short", Effect::opens_short, Json{{"id", 1}, {"action", "SHORT"}}});
    w2.signals.push_back(
        PlannedSignal{2, "AAPL", "cover_partial", Effect::reduces_short, Json{{"id", 2}, {"action", "COVER_PARTIAL"}}});
    plan.waves = {w1, w2};
    ChaosRecords r;
    r.released_ms = {{1, 1000}, {2, 2000}};
    r.orders = {order(1100, "SELL", 8, 8, "tdl-1-1"), order(2100, "BUY", 3, 3, "tdl-2-1")};
    r.reports = {report(1200, 1, true, "SHORT", 8), report(2200, 2, true, "BUY_PARTIAL_SHORT", 3)};
    r.report_calls = {{1200, 1}, {2200, 2}};
    r.broker_positions = {{"AAPL", -5}};
    r.server_positions = {{"AAPL", -5}};
    r.final_sync = true;
    EXPECT_EQ(violated(plan, r), std::set<std::string>{});
    r.broker_positions = {{"AAPL", -8}};
    r.server_positions = {{"AAPL", -8}};
    EXPECT_EQ(violated(plan, r), std::set<std::string>{"positions"});
}

TEST(ChaosChecker, OrdersBelongToTheSignalTheirReferenceNamesWhateverTheirMoment) {
    const Plan plan = two_signal_plan();
    ChaosRecords r = clean();
    // The buy's order reaches TWS after the sell's release (a fill delay, a restart): still the buy's.
    r.orders[0].time_ms = 2150;
    r.orders.push_back(order(3000, "SELL", 1, 1, ""));
    const auto by_signal = attribute_orders(plan, r);
    ASSERT_EQ(by_signal.at(1).size(), 1u);
    EXPECT_EQ(by_signal.at(1)[0].reference, "tdl-1-1");
    ASSERT_EQ(by_signal.at(2).size(), 1u);
    ASSERT_EQ(by_signal.at(kUnreferencedOrders).size(), 1u);
    EXPECT_EQ(by_signal.count(0), 0u);
    EXPECT_EQ(signal_of_ref("tdl-12-3"), 12);
    EXPECT_EQ(signal_of_ref("tdl-012-3"), std::nullopt);
    EXPECT_EQ(signal_of_ref(""), std::nullopt);
}

// A short the cover failed to close, then the master's buy: the client covers first, then opens.
TEST(ChaosChecker, AReversalsCloseAndOpenAreTwoOrdersOfOneSignal) {
    Plan plan;
    Wave w1, w2, w3;
    w1.signals.push_back(PlannedSignal{1, "AAPL", "short", Effect::opens_short, Json{{"id", 1}, {"action", "SHORT"}}});
    w2.signals.push_back(PlannedSignal{2, "AAPL", "cover", Effect::closes_short, Json{{"id", 2}, {"action", "COVER"}}});
    w3.signals.push_back(PlannedSignal{3, "AAPL", "buy", Effect::opens_long, Json{{"id", 3}, {"action", "BUY"}}});
    plan.waves = {w1, w2, w3};
    ChaosRecords r;
    r.released_ms = {{1, 1000}, {2, 2000}, {3, 3000}};
    r.orders = {order(1100, "SELL", 8, 8, "tdl-1-1"), order(2100, "BUY", 8, 0, "tdl-2-1", "Inactive"),
                order(3100, "BUY", 8, 8, "tdl-3-1"), order(3150, "BUY", 10, 10, "tdl-3-2")};
    r.reports = {report(1200, 1, true, "SHORT", 8), report(2200, 2, false, "COVER_SHORT", 8),
                 report(3200, 3, true, "BUY", 10)};
    r.report_calls = {{1200, 1}, {2200, 2}, {3200, 3}};
    r.broker_positions = {{"AAPL", 10}};
    r.server_positions = {{"AAPL", 10}};
    r.final_sync = true;
    EXPECT_EQ(reversal_closes(plan, r), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(violated(plan, r), std::set<std::string>{});

    // The opening sent twice is not a reversal.
    r.orders.push_back(order(3170, "BUY", 10, 10, "tdl-3-3"));
    r.broker_positions = {{"AAPL", 20}};
    r.server_positions = {{"AAPL", 20}};
    EXPECT_EQ(violated(plan, r), (std::set<std::string>{"one-order", "reported", "positions"}));
}

TEST(ChaosChecker, AViolationNamesTheSignalAndTheOrders) {
    const Plan plan = two_signal_plan();
    ChaosRecords r = clean();
    r.orders.insert(r.orders.begin() + 1, order(1150, "BUY", 10, 10, "tdl-1-2"));
    r.broker_positions = {{"AAPL", 10}};
    r.server_positions = {{"AAPL", 10}};
    const auto found = check_invariants(plan, r);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].invariant, "one-order");
    EXPECT_EQ(found[0].signal_id, 1);
    EXPECT_EQ(found[0].time_ms, 1150);
    EXPECT_NE(found[0].detail.find("2 orders for AAPL"), std::string::npos) << found[0].detail;
}

}  // namespace
}  // namespace tandrel::chaos
