// The orphan monitor over the Interactive Brokers adapter against tandrel-sim-tws and
// tandrel-sim-server on real sockets, with a clock the test moves: orphans found at start
// and flagged later by the server, the three profit steps and their reports, the whole close at
// +1.5 %, both stops, long and short, the hand-back when a signal arrives (also while a close is
// in flight), a refused close (no re-send storm), and a close of unknown outcome (not re-sent;
// resolved by its reference). The orders TWS received are counted per orphan.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapter_sim_fixture.h"
#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/http_client.h"
#include "safety/orphan_manager.h"
#include "server/server_client.h"
#include "../sim/server_test_support.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono_literals;
using brokers::ibkr::IBKRAdapter;
using brokers::ibkr::testing::ClockDriver;
using brokers::ibkr::testing::config_for;
using brokers::ibkr::testing::eventually;
using brokers::ibkr::testing::options_for;
using brokers::ibkr::testing::SimTws;
using Json = nlohmann::json;

constexpr const char* kToken = "M-orphans";

class OrphanOverSims : public ::testing::Test {
protected:
    void SetUp() override {
        if (!brokers::ibkr::testing::sim_tws_available()) GTEST_SKIP() << "tandrel-sim-tws not built";
        tws_ = std::make_unique<SimTws>();
        // Portfolio lines (the adapter's first source of a price) follow every price move at once.
        tws_->post("/settings", {{"account_update_interval_ms", 0}});
        server_ = std::make_unique<sim::testing::SimServerProcess>();
        http_ = platform::make_http_client();
        client_ = std::make_unique<server::ServerClient>(*http_, url());
        control("POST", "/clients", {{"token", kToken}});
        clock_ = std::make_unique<platform::ManualClock>(platform::WallTime{} + std::chrono::hours(24 * 20000));
        scoped_ = std::make_unique<platform::ScopedClock>(*clock_);
        driver_ = std::make_unique<ClockDriver>(*clock_, 2ms);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : logs_->lines()) std::cout << line << "\n";
        }
        manager_.reset();
        if (adapter_) adapter_->disconnect();
        adapter_.reset();
        driver_.reset();
        scoped_.reset();
        server_.reset();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    Json control(const std::string& method, const std::string& path, const Json& body = Json::object()) {
        const std::string u = url() + "/_control" + path;
        const auto r = method == "GET" ? http_->get(u, {}) : http_->post_json(u, body, {});
        EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
        return Json::parse(r.body, nullptr, false);
    }
    // The server holds this trade for the client (flagged as orphan or not).
    void server_knows(const std::string& symbol, double quantity, bool is_orphan = false) {
        control("POST", "/positions",
                {{"token", kToken}, {"broker", "IBKR"}, {"symbol", symbol}, {"quantity", quantity},
                 {"entry_price", 100.0}, {"is_orphan", is_orphan}});
    }
    // A held position with no candles for it (the seeded history would decide patterns at random).
    void hold(const std::string& symbol, double quantity, double avg_cost) {
        tws_->set_position(symbol, quantity, avg_cost);
        tws_->post("/faults/history-no-data", {{"symbol", symbol}, {"enabled", true}});
        price(symbol, avg_cost);
    }
    // Moves the price and waits until the adapter's portfolio shows it.
    void price(const std::string& symbol, double last) {
        tws_->post("/prices", {{"symbol", symbol}, {"last", last}});
        if (!adapter_) return;
        EXPECT_TRUE(eventually([&] {
            const auto seen = adapter_->get_current_price(symbol);
            return seen && std::fabs(*seen - last) < 1e-6;
        })) << symbol << " never showed " << last;
    }

    OrphanManager& manager() {
        if (!adapter_) {
            adapter_ = std::make_unique<IBKRAdapter>(config_for(), options_for(4002, tws_->port()));
            EXPECT_TRUE(adapter_->connect());
        }
        if (!manager_) manager_ = std::make_unique<OrphanManager>(*adapter_, *client_, kToken);
        return *manager_;
    }
    // One monitor cycle a minute after the last one.
    void minute() {
        clock_->advance(60s);
        manager().check_orphans();
    }

    // The closes TWS received for an orphan (its orders carry its reference), as signed quantities.
    std::vector<double> closes_at_tws(const OrphanPosition& o) const {
        std::vector<double> q;
        for (const auto& e : tws_->orders()) {
            const std::string ref = e["order"].value("orderRef", "");
            if (ref.rfind(o.ref_base + "-", 0) != 0) continue;
            const double qty = e["order"].value("totalQuantity", 0.0);
            q.push_back(e["order"].value("action", "") == "SELL" ? -qty : qty);
        }
        return q;
    }
    Json orphan_records(const std::string& event) {
        Json out = Json::array();
        const Json all = control("GET", "/records/orphans");
        for (const auto& r : all["records"]) {
            if (r.value("event", "") == event) out.push_back(r);
        }
        return out;
    }
    Json violations() { return control("GET", "/violations")["violations"]; }

    brokers::ibkr::testing::LogCapture logs_;
    std::unique_ptr<SimTws> tws_;
    std::unique_ptr<sim::testing::SimServerProcess> server_;
    std::unique_ptr<platform::HttpClient> http_;
    std::unique_ptr<server::ServerClient> client_;
    std::unique_ptr<platform::ManualClock> clock_;
    std::unique_ptr<platform::ScopedClock> scoped_;
    std::unique_ptr<ClockDriver> driver_;
    std::unique_ptr<IBKRAdapter> adapter_;
    std::unique_ptr<OrphanManager> manager_;
};

TEST_F(OrphanOverSims, OnlyWhatTheServerDoesNotKnowBecomesAnOrphanAndIsReported) {
    hold("AAPL", 100, 100);
    hold("MSFT", -20, 400);
    hold("TSLA", 7, 250);
    server_knows("AAPL", 100);
    server_knows("TSLA", 7, /*is_orphan=*/true);

    const auto found = manager().detect_orphans_on_startup();
    ASSERT_EQ(found.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& o : manager().get_all_orphans()) keys.push_back(o.orphan_key);
    std::sort(keys.begin(), keys.end());
    EXPECT_TRUE(keys == (std::vector<std::string>{"MSFT_IBKR_SHORT_0", "TSLA_IBKR_LONG_1"}) ||
                keys == (std::vector<std::string>{"MSFT_IBKR_SHORT_1", "TSLA_IBKR_LONG_0"}))
        << ::testing::PrintToString(keys);
    EXPECT_FALSE(manager().is_orphan("AAPL"));
    const auto msft = *manager().get_orphan("MSFT");
    EXPECT_EQ(msft.quantity, 20);
    EXPECT_EQ(msft.direction, "SHORT");
    EXPECT_DOUBLE_EQ(msft.entry_price, 400);
    EXPECT_TRUE(msft.trade_id) << "the server's trade id is kept";

    const Json detected = orphan_records("detected");
    ASSERT_EQ(detected.size(), 2u);
    for (const auto& d : detected) {
        const bool short_msft = d["body"]["symbol"] == "MSFT";
        EXPECT_EQ(d["body"]["direction"], short_msft ? "SHORT" : "LONG");
        EXPECT_EQ(d["body"]["quantity"], short_msft ? 20 : 7);
        EXPECT_EQ(d["body"]["broker"], "IBKR");
    }
    EXPECT_TRUE(violations().empty()) << violations().dump(2);
}

// After a crash the journal may hold a signal's fill the server has not been told of yet: that
// position is the signal's (the copy engine reports it once it runs), never an orphan to wind down.
TEST_F(OrphanOverSims, APositionOfASignalNotReportedYetIsNoOrphan) {
    hold("AAPL", 10, 100);
    hold("TSLA", 4, 250);
    manager().set_unsettled_signal_symbols({"TSLA"});
    const auto found = manager().detect_orphans_on_startup();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].symbol, "AAPL");
    EXPECT_FALSE(manager().is_orphan("TSLA"));
    for (const auto& d : orphan_records("detected")) EXPECT_NE(d["body"]["symbol"], "TSLA");
}

TEST_F(OrphanOverSims, ServerUnreachableAtStartEveryPositionIsAnOrphanWithoutTradeId) {
    hold("AAPL", 10, 100);
    server_->stop();
    const auto found = manager().detect_orphans_on_startup();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(manager().get_orphan("AAPL")->trade_id);
}

TEST_F(OrphanOverSims, LongOrphanIsWoundDownInThreeStepsEachReported) {
    hold("AAPL", 100, 100);
    manager().detect_orphans_on_startup();
    const OrphanPosition start = *manager().get_orphan("AAPL");

    struct Step {
        double price;
        double remaining;  // after the minute; 0: gone
        double stop;
    };
    const Step steps[] = {{100.5, 67, -0.6}, {100.7, 67, -0.6}, {101.0, 34, -0.6}, {101.5, 0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.price);
        price("AAPL", s.price);
        minute();
        const auto o = manager().get_orphan("AAPL");
        if (s.remaining == 0) {
            EXPECT_FALSE(o);
            continue;
        }
        ASSERT_TRUE(o);
        EXPECT_EQ(o->quantity_remaining, s.remaining);
        EXPECT_EQ(o->current_stop_loss, s.stop);
    }
    EXPECT_EQ(closes_at_tws(start), (std::vector<double>{-33, -33, -34}));
    EXPECT_TRUE(eventually([&] { return tws_->position("AAPL") == 0; }));

    const Json reports = orphan_records("partial_close");
    ASSERT_EQ(reports.size(), 3u);
    const char* reasons[] = {"take_profit_0.5", "take_profit_1.0", "take_profit_1.5"};
    const double closed[] = {33, 33, 34};
    const double before[] = {100, 67, 34};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i]["body"]["close_reason"], reasons[i]);
        EXPECT_EQ(reports[i]["body"]["quantity_closed"], closed[i]);
        EXPECT_EQ(reports[i]["body"]["quantity_remaining"], before[i]);
        EXPECT_EQ(reports[i]["body"]["trade_id"], start.trade_id.value_or(-1));
    }
    EXPECT_NEAR(reports[0]["body"]["net_profit"].get<double>(), 0.5 * 33, 1e-6);
    EXPECT_EQ(reports[2]["closed"], true) << "the server's trade is closed with the last step";
    EXPECT_TRUE(violations().empty()) << violations().dump(2);
}

struct OneCase {
    const char* name;
    double quantity;  // signed: short below 0
    double entry;
    std::vector<double> prices;  // one per minute
    std::vector<double> closes;  // signed quantities TWS received
    double remaining;            // 0: the orphan is gone
    const char* last_reason;     // the close reason of the last report, "" when none
};

void PrintTo(const OneCase& c, std::ostream* os) { *os << c.name; }

class OrphanCases : public OrphanOverSims, public ::testing::WithParamInterface<OneCase> {};

const OneCase kCases[] = {
    {"immediate_whole_close_at_1_5", 100, 100, {101.6}, {-100}, 0, "immediate_profit"},
    {"first_minute_takes_only_the_first_step", 100, 100, {101.2}, {-33}, 67, "take_profit_0.5"},
    {"next_minute_takes_the_second", 100, 100, {101.2, 101.2}, {-33, -33}, 34, "take_profit_1.0"},
    {"no_step_minus_0_7_closes_nothing", 100, 100, {99.3}, {}, 100, ""},
    {"no_step_minus_2_closes_all", 100, 100, {98.0}, {-100}, 0, "stop_loss"},
    {"after_the_first_step_minus_0_7_closes_the_rest", 100, 100, {100.5, 99.3}, {-33, -67}, 0, "stop_loss"},
    {"ten_shares_steps_of_three_leave_one", 10, 100, {100.5, 101.0, 101.5}, {-3, -3, -3}, 1, "take_profit_1.5"},
    {"short_first_step_buys_back_a_third", -50, 50, {49.75}, {16}, 34, "take_profit_0.5"},
    {"short_stop_buys_back_all", -50, 50, {51.0}, {50}, 0, "stop_loss"},
};

TEST_P(OrphanCases, ClosesAsTheRulesSay) {
    const OneCase& c = GetParam();
    hold("AAPL", c.quantity, c.entry);
    manager().detect_orphans_on_startup();
    const OrphanPosition start = *manager().get_orphan("AAPL");
    for (const double p : c.prices) {
        price("AAPL", p);
        minute();
    }
    EXPECT_EQ(closes_at_tws(start), c.closes);
    const auto o = manager().get_orphan("AAPL");
    if (c.remaining == 0) {
        EXPECT_FALSE(o);
    } else {
        ASSERT_TRUE(o);
        EXPECT_EQ(o->quantity_remaining, c.remaining);
    }
    double held = c.quantity;
    for (const double q : c.closes) held += q;
    EXPECT_TRUE(eventually([&] { return tws_->position("AAPL") == held; })) << tws_->position("AAPL");
    const Json reports = orphan_records("partial_close");
    EXPECT_EQ(reports.size(), c.closes.size());
    if (!reports.empty()) {
        EXPECT_EQ(reports.back()["body"]["close_reason"], c.last_reason);
    }
    EXPECT_TRUE(violations().empty()) << violations().dump(2);
}

INSTANTIATE_TEST_SUITE_P(Table, OrphanCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OneCase>& i) { return std::string(i.param.name); });

TEST_F(OrphanOverSims, WithoutThePartialCloseEndpointTheCloseIsReportedAsClosed) {
    hold("AAPL", 100, 100);
    manager().detect_orphans_on_startup();
    control("POST", "/faults", {{"endpoint", "/api/orphan/partial_close"}, {"kind", "status"}, {"status", 404}});
    price("AAPL", 101.6);
    minute();
    EXPECT_FALSE(manager().is_orphan("AAPL"));
    const Json closed = orphan_records("closed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["body"]["close_reason"], "immediate_profit");
    EXPECT_NEAR(closed[0]["body"]["net_profit"].get<double>(), 1.6 * 100, 1e-6);
    EXPECT_TRUE(orphan_records("partial_close").empty());
}

TEST_F(OrphanOverSims, CloseAllClosesEveryOrphanWholeWhateverItsPnl) {
    hold("AAPL", 30, 100);
    hold("MSFT", -12, 400);
    manager().detect_orphans_on_startup();
    const OrphanPosition aapl = *manager().get_orphan("AAPL");
    const OrphanPosition msft = *manager().get_orphan("MSFT");
    price("AAPL", 100.2);
    minute();  // +0.2 %: nothing yet
    EXPECT_EQ(manager().close_all_with_profit(), 2);
    EXPECT_TRUE(manager().get_all_orphans().empty());
    EXPECT_EQ(closes_at_tws(aapl), std::vector<double>{-30});
    EXPECT_EQ(closes_at_tws(msft), std::vector<double>{12});
    const Json reports = orphan_records("partial_close");
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) EXPECT_EQ(r["body"]["close_reason"], "market_close");
    EXPECT_EQ(manager().close_all_with_profit(), 0);
}

TEST_F(OrphanOverSims, AnOrphanTheServerFlagsLaterIsPickedUpOnceAndNotRightAfterATransfer) {
    hold("AAPL", 40, 100);
    server_knows("AAPL", 40);
    EXPECT_TRUE(manager().detect_orphans_on_startup().empty());
    // The server now flags its trade as an orphan.
    control("POST", "/positions",
            {{"token", kToken}, {"broker", "IBKR"}, {"symbol", "AAPL"}, {"quantity", 40}, {"is_orphan", true}});
    control("PUT", "/slave_positions",
            {{"token", kToken},
             {"positions", Json::array({{{"symbol", "AAPL"}, {"broker", "IBKR"}, {"direction", "LONG"},
                                         {"quantity", 40}, {"trade_id", 77}, {"entry_price", 100.0},
                                         {"is_orphan", true}}})}});
    EXPECT_EQ(manager().refresh_orphans_from_server(), 1);
    EXPECT_EQ(manager().get_orphan("AAPL")->trade_id, 77);
    EXPECT_EQ(manager().refresh_orphans_from_server(), 0) << "already managed";
    EXPECT_TRUE(orphan_records("detected").empty()) << "the server already knows it";

    manager().transfer_to_server("AAPL", 5);
    EXPECT_FALSE(manager().is_orphan("AAPL"));
    clock_->advance(60s);
    EXPECT_EQ(manager().refresh_orphans_from_server(), 0) << "transferred a minute ago";
    clock_->advance(61s);
    EXPECT_EQ(manager().refresh_orphans_from_server(), 1) << "the window is over";
}

TEST_F(OrphanOverSims, ASignalForTheSymbolHandsTheOrphanBackAndTheMonitorLetsGo) {
    hold("AAPL", 100, 100);
    manager().detect_orphans_on_startup();
    const OrphanPosition start = *manager().get_orphan("AAPL");
    EXPECT_EQ(manager().hand_back_for_signal("MSFT", 9), model::OrphanHandbackOutcome::not_orphan);
    EXPECT_EQ(manager().hand_back_for_signal("AAPL", 9), model::OrphanHandbackOutcome::handed_back);
    EXPECT_FALSE(manager().is_orphan("AAPL"));
    price("AAPL", 101.6);
    minute();
    EXPECT_TRUE(closes_at_tws(start).empty()) << "the master manages it now";
    const Json transfers = orphan_records("transfer");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["body"]["signal_id"], 9);
    EXPECT_EQ(transfers[0]["body"]["quantity"], 100);
    const Json positions = control("GET", "/positions?token=" + std::string(kToken))["positions"];
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0]["is_orphan"], false);
    EXPECT_EQ(positions[0]["transfer_signal_id"], 9);
}

TEST_F(OrphanOverSims, AHandBackWaitsForTheStepCloseInFlightAndHandsBackWhatRemains) {
    hold("AAPL", 100, 100);
    manager().detect_orphans_on_startup();
    const OrphanPosition start = *manager().get_orphan("AAPL");
    tws_->post("/faults/fill-delay", {{"ms", 1500}});
    price("AAPL", 100.5);
    clock_->advance(60s);
    auto cycle = std::async(std::launch::async, [&] { manager().check_orphans(); });
    ASSERT_TRUE(eventually([&] { return !closes_at_tws(start).empty(); }));
    // The signal arrives while the step's order waits for its fill.
    const auto outcome = manager().hand_back_for_signal("AAPL", 11);
    cycle.get();
    EXPECT_EQ(outcome, model::OrphanHandbackOutcome::handed_back);
    EXPECT_EQ(closes_at_tws(start), (std::vector<double>{-33}));
    const Json transfers = orphan_records("transfer");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["body"]["quantity"], 67) << "what the step left";
    EXPECT_EQ(orphan_records("partial_close").size(), 1u);
    EXPECT_TRUE(eventually([&] { return tws_->position("AAPL") == 67; }));
}

TEST_F(OrphanOverSims, ARefusedCloseIsNotSentAgainEveryMinute) {
    hold("AAPL", 100, 100);
    manager().detect_orphans_on_startup();
    const OrphanPosition start = *manager().get_orphan("AAPL");
    tws_->post("/faults/reject", {{"symbol", "AAPL"}, {"reason", "no permission"}});
    price("AAPL", 98.0);
    for (int i = 0; i < 10; ++i) minute();
    // Minutes 1, 2, 4 and 8: the pause doubles after each refusal.
    EXPECT_EQ(closes_at_tws(start).size(), 4u);
    EXPECT_EQ(manager().get_orphan("AAPL")->quantity_remaining, 100);
    EXPECT_TRUE(orphan_records("partial_close").empty()) << "only closes are reported";
    tws_->post("/faults/reject", {{"symbol", "AAPL"}, {"enabled", false}});
    for (int i = 0; i < 8; ++i) minute();
    EXPECT_FALSE(manager().is_orphan("AAPL")) << "closed once the broker takes it";
    EXPECT_EQ(closes_at_tws(start).size(), 5u);
}

TEST_F(OrphanOverSims, ACloseOfUnknownOutcomeIsFoundByItsReferenceNotSentAgain) {
    hold("AAPL", 100, 100);
    manager().detect_orphans_on_startup();
    const OrphanPosition start = *manager().get_orphan("AAPL");
    tws_->post("/faults/fill-delay", {{"ms", 4000}});
    driver_->set_step(25ms);  // the adapter's 30 s wait passes in about 1.2 s, the fill comes at 4 s
    price("AAPL", 98.0);
    minute();
    driver_->set_step(2ms);
    auto o = manager().get_orphan("AAPL");
    ASSERT_TRUE(o);
    ASSERT_TRUE(o->unresolved) << "the close's outcome is not known";
    EXPECT_EQ(o->quantity_remaining, 100);
    // A signal for the symbol now must wait: both sides closing would sell twice.
    EXPECT_EQ(manager().hand_back_for_signal("AAPL", 12), model::OrphanHandbackOutcome::deferred);
    EXPECT_TRUE(manager().is_orphan("AAPL"));
    ASSERT_TRUE(eventually([&] { return tws_->position("AAPL") == 0; }, 10s));
    minute();
    EXPECT_FALSE(manager().is_orphan("AAPL")) << "the fill found by reference closed it";
    EXPECT_EQ(closes_at_tws(start), (std::vector<double>{-100}));
    const Json reports = orphan_records("partial_close");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["body"]["close_reason"], "stop_loss");
    EXPECT_EQ(reports[0]["body"]["quantity_closed"], 100);
    EXPECT_EQ(manager().hand_back_for_signal("AAPL", 12), model::OrphanHandbackOutcome::not_orphan);
}

TEST_F(OrphanOverSims, TheMonitorThreadRunsOnTheClockAndStopsAtOnce) {
    hold("AAPL", 100, 100);
    manager().detect_orphans_on_startup();
    const OrphanPosition start = *manager().get_orphan("AAPL");
    price("AAPL", 101.6);
    manager().start();
    EXPECT_TRUE(manager().is_running());
    ASSERT_TRUE(eventually([&] { return !manager().is_orphan("AAPL"); }, 10s)) << "the first cycle runs at start";
    const auto stopped_at = std::chrono::steady_clock::now();
    manager().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s) << "the 60 s wait ends at the stop";
    EXPECT_FALSE(manager().is_running());
    EXPECT_EQ(closes_at_tws(start), (std::vector<double>{-100}));
}

}  // namespace
}  // namespace tandrel::safety
