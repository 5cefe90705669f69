// The multi-broker manager's threads: the poller and the risk selector executing at once (each
// execution's vetoes and fills stay with its own result), a broker answering after the limit
// (its worker left behind, its settlement reported later from the sub-adapter's thread), and the
// time-limited workers themselves.
#include <future>
#include <latch>
#include <thread>

#include "brokers/multi/timed_worker.h"

#include "multi_sim_fixture.h"

namespace tandrel::brokers::multi::testing {
namespace {

using namespace std::chrono_literals;
using model::OrderFailure;

std::vector<std::string> brokers_of(const std::vector<model::BrokerVeto>& vetoes) {
    std::vector<std::string> names;
    for (const auto& v : vetoes) names.push_back(v.broker);
    return names;
}

TEST_F(MultiSimTest, ThePollersVetoNeverReachesTheRiskSelectorsExecution) {
    set_capitals(100'000, 100'000, 100'000);
    tws_->post("/prices", {{"symbol", "AAPL"}, {"last", 190.60}});  // 0.32 % above the master's price
    mt5_->post("/prices", Json{{"symbol", "AAPL"}, {"mid", 190.00}});
    auto& m = connected();
    constexpr int kRounds = 2;
    std::vector<model::OrderResult> poller(kRounds), selector(kRounds);
    {
        std::jthread poller_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                poller[i] = m.place_order_ref("AAPL", "BUY", 0, "MARKET", std::nullopt, {0.01, 190.0, 190.0},
                                              "tdl-" + std::to_string(100 + i) + "-1");
            }
        });
        std::jthread selector_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                selector[i] = m.place_order_ref("AAPL", "BUY", 0, "MARKET", std::nullopt, {0.01, 190.0, std::nullopt},
                                                "tdl-" + std::to_string(200 + i) + "-rs1");
            }
        });
    }
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(brokers_of(poller[i].vetoed_brokers.value_or({})), std::vector<std::string>{"ibkr"}) << i;
        EXPECT_EQ(poller[i].brokers_executed.value_or({}), std::vector<std::string>{"mt5"}) << i;
        EXPECT_TRUE(selector[i].vetoed_brokers.value_or({}).empty()) << i;
        EXPECT_EQ(selector[i].fills_by_broker.value_or({}).size(), 2u) << i;
    }
    // One order per broker per execution: the poller's on mt5 only, the selector's on both.
    EXPECT_EQ(ibkr_orders().size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(mt5_orders().size(), static_cast<std::size_t>(2 * kRounds));
}

// ---------------------------------------------------------------------------------------------
// A broker that answers after the 60 s limit: its part is of unknown outcome, nothing is sent
// again, and its late settlement still reaches the listener with its broker.

TEST_F(MultiSimTest, ALateBrokerIsUnknownNeverSentAgainAndItsSettlementArrivesLater) {
    set_capitals(100'000, 100'000, 100'000);
    platform::ManualClock clock(platform::WallTime{} + std::chrono::hours(24 * 20000));
    auto& m = connected(&clock);
    m.set_settlement_listener(listener_);
    mt5_->post("/faults", Json{{"call", "order_send"}, {"delay_ms", 1500}});

    auto pending = std::async(std::launch::async, [&] {
        return m.place_order_ref("AAPL", "BUY", 4, "MARKET", std::nullopt, {}, "tdl-9-1");
    });
    ASSERT_TRUE(eventually([&] { return mt5_orders().size() == 1 && !listener_->of("ibkr").empty(); }));
    clock.advance(61s);  // the execution limit passes while MT5 has not answered
    const model::OrderResult r = pending.get();

    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.message.value_or(""), "Parcial: OK en ['ibkr'], FAIL en ['mt5']");
    const auto fills = r.fills_by_broker.value_or({});
    ASSERT_NE(fill_of(fills, "mt5"), nullptr);
    EXPECT_EQ(fill_of(fills, "mt5")->failure, OrderFailure::outcome_unknown);
    EXPECT_EQ(fill_of(fills, "mt5")->message.rfind("Error: sin resultado en 60s", 0), 0u) << fill_of(fills, "mt5")->message;
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] Error en mt5: sin resultado en 60s"));

    ASSERT_TRUE(eventually([&] { return !listener_->of("mt5").empty(); }));
    const auto late = listener_->of("mt5");
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].broker_ref, "tdl-9-1");
    EXPECT_EQ(late[0].state, model::BrokerOrderState::filled);
    EXPECT_EQ(listener_->of("ibkr").size(), 1u);
    EXPECT_EQ(ibkr_orders().size(), 1u);
    EXPECT_EQ(mt5_orders().size(), 1u);

    // Each broker answers for its own order under the one reference.
    const model::FatesByBroker fates = m.find_order_on_brokers("tdl-9-1");
    ASSERT_EQ(fates.size(), 2u);
    for (const auto& [broker, fate] : fates) {
        ASSERT_TRUE(fate) << broker;
        EXPECT_EQ(fate->broker, broker);
        EXPECT_EQ(fate->state, model::BrokerOrderState::filled) << broker;
        EXPECT_DOUBLE_EQ(fate->filled_quantity, 2) << broker;
    }
    manager_.reset();  // before the clock it waits on
}

// ---------------------------------------------------------------------------------------------
// The time-limited workers.

TEST(MultiBrokerWorkers, AWorkerPastItsLimitIsLeftBehindAndStillOwnsItsResult) {
    platform::ManualClock clock;
    AbandonedWorkers abandoned;
    std::latch release(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    WorkerGroup<int> group;
    group.start([] { return 1; });
    group.start([&release, finished] {
        release.wait();
        finished->store(true);
        return 2;
    });
    std::thread advancer([&] {
        while (clock.waiters() == 0) std::this_thread::yield();
        clock.advance(std::chrono::seconds(61));
    });
    const auto outcomes = group.collect(clock, std::chrono::seconds(60), abandoned);
    advancer.join();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].index, 0u);
    EXPECT_EQ(outcomes[0].value, 1);
    EXPECT_EQ(outcomes[1].index, 1u);
    EXPECT_TRUE(outcomes[1].timed_out);
    EXPECT_EQ(abandoned.size(), 1u);
    release.count_down();  // the late worker ends after its caller went on
    while (!finished->load()) std::this_thread::yield();
}

TEST(MultiBrokerWorkers, TheShutdownRequestEndsTheWaitAtOnce) {
    platform::ManualClock clock;  // never advanced: only the stop can end the wait
    AbandonedWorkers abandoned;
    std::latch release(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::stop_source stop;
    stop.request_stop();
    const auto outcome = call_with_limit<int>(
        clock, std::chrono::seconds(60), abandoned,
        [&release, finished] {
            release.wait();
            finished->store(true);
            return 1;
        },
        stop.get_token());
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(abandoned.size(), 1u);
    release.count_down();
    while (!finished->load()) std::this_thread::yield();
}

TEST(MultiBrokerWorkers, WhatAWorkerRaisesBecomesItsError) {
    AbandonedWorkers abandoned;
    const auto outcome = call_with_limit<int>(platform::clock(), std::chrono::seconds(5), abandoned,
                                              []() -> int { throw std::runtime_error("boom"); });
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_FALSE(outcome.value);
    EXPECT_EQ(outcome.error, "boom");
}

}  // namespace
}  // namespace tandrel::brokers::multi::testing
