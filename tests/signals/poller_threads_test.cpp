// Both run modes of the poller: its own thread (start/stop) and the caller's thread (run_sync with
// stop() or an interrupt), with the statistics and the balance update read from another thread.
// Time is a manual clock: the loop's 5-second pause ends only when the test moves time on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "poller_sim_fixture.h"

namespace tandrel::signals::test {
namespace {

// Waits (without sleeping) until pred holds; false after a generous real-time limit.
bool eventually(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class ThreadsTest : public PollerSimTest {
protected:
    platform::ManualClock manual{platform::WallTime{} + std::chrono::hours(24 * 20000), /*auto_advance=*/false};
    platform::ScopedClock use_manual{manual};
    TestIbkrBroker broker;
    std::unique_ptr<SignalPoller> poller;

    void SetUp() override {
        PollerSimTest::SetUp();
        broker.set_quote("AAPL", 150.0);
        poller = make_poller(broker);
    }
    // The loop sits in its pause between polls.
    bool loop_waiting() { return manual.waiters() == 1; }
    std::size_t fetches() { return requests_to("/api/get_pending_signals").size(); }
};

TEST_F(ThreadsTest, ThreadedModePollsEveryFiveSecondsAndStops) {
    poller->start();
    EXPECT_TRUE(poller->is_running());
    ASSERT_TRUE(eventually([&] { return loop_waiting() && fetches() == 1; }));
    EXPECT_EQ(syncs().size(), 1u);  // start-up sync before the first poll

    poller->start();  // already running: nothing new
    queue(Json{{"id", 1}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    manual.advance(std::chrono::seconds(4));
    EXPECT_EQ(fetches(), 1u);  // the pause is not over yet
    manual.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return poller->get_statistics().total_signals_executed == 1; }));
    ASSERT_TRUE(eventually([&] { return loop_waiting(); }));
    EXPECT_EQ(fetches(), 2u);
    EXPECT_EQ(broker.orders().size(), 1u);

    EXPECT_TRUE(poller->stop());
    EXPECT_FALSE(poller->is_running());
    EXPECT_FALSE(poller->get_statistics().is_running);
    EXPECT_EQ(manual.waiters(), 0);
    poller->stop();  // not running: nothing
}

TEST_F(ThreadsTest, StatisticsAndBalanceFromAnotherThreadWhileTheLoopRuns) {
    for (int i = 0; i < 20; ++i) {
        queue(Json{{"id", 100 + i}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    }
    poller->start();
    long long seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads race with the loop's writes; every read must be a consistent, growing count.
    while (seen < 20 && std::chrono::steady_clock::now() < deadline) {
        const PollerStatistics s = poller->get_statistics();
        EXPECT_GE(s.total_signals_executed, seen);
        EXPECT_LE(s.total_signals_executed, s.total_signals_received);
        seen = s.total_signals_executed;
        poller->update_balance();
    }
    EXPECT_EQ(seen, 20);
    poller->stop();
    EXPECT_EQ(broker.orders().size(), 20u);
    EXPECT_EQ(poller->get_statistics().processed_signals_count, 20);
    EXPECT_EQ(poller->get_statistics().last_signal_id, 119);
}

TEST_F(ThreadsTest, RestartRunsTheStartupSyncAgainAndKeepsTheIdSet) {
    add_fault(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "status"}, {"status", 500}});
    queue(Json{{"id", 7}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->start();
    ASSERT_TRUE(eventually([&] { return loop_waiting() && fetches() == 1; }));
    poller->stop();
    poller->start();
    ASSERT_TRUE(eventually([&] { return loop_waiting() && fetches() == 2; }));
    poller->stop();
    EXPECT_EQ(broker.orders().size(), 1u);  // offered again after the restart, never run again
    EXPECT_EQ(syncs().size(), 3u);           // two start-up syncs and one after the execution
}

TEST_F(ThreadsTest, MainThreadModeEndsOnStop) {
    std::jthread runner([&] { poller->run_sync(); });
    ASSERT_TRUE(eventually([&] { return loop_waiting() && fetches() == 1; }));
    EXPECT_TRUE(poller->is_running());
    queue(Json{{"id", 2}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    manual.advance(std::chrono::seconds(5));
    ASSERT_TRUE(eventually([&] { return poller->get_statistics().total_signals_executed == 1; }));
    poller->stop();
    runner.join();
    EXPECT_FALSE(poller->is_running());
    EXPECT_EQ(syncs().size(), 2u);  // start-up and after the execution
}

TEST_F(ThreadsTest, MainThreadModeEndsOnInterrupt) {
    std::stop_source ctrl_c;
    std::atomic<bool> returned{false};
    std::jthread runner([&] {
        poller->run_sync(ctrl_c.get_token());
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return loop_waiting(); }));
    ctrl_c.request_stop();
    runner.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(poller->is_running());
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(ThreadsTest, StopGivesUpWaitingAfterTenSecondsForAStuckBrokerCall) {
    std::mutex m;
    std::condition_variable cv;
    bool in_call = false;
    bool release = false;
    broker.set_order_result_hook([&](const OrderCall&) -> std::optional<model::OrderResult> {
        std::unique_lock lock(m);
        in_call = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return std::nullopt;
    });
    queue(Json{{"id", 3}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->start();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return in_call; }));
    }
    std::atomic<bool> stopped{false};
    std::atomic<bool> thread_ended{true};
    std::jthread stopper([&] {
        thread_ended = poller->stop();
        stopped = true;
    });
    ASSERT_TRUE(eventually([&] { return manual.waiters() == 1; }));  // stop() waits on the clock
    manual.advance(std::chrono::seconds(9));
    EXPECT_FALSE(stopped);
    manual.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_FALSE(thread_ended);
    EXPECT_FALSE(poller->is_running());
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    poller.reset();  // joins the thread once its broker call returns
    EXPECT_EQ(broker.orders().size(), 1u);
}

TEST_F(ThreadsTest, DestroyingARunningPollerEndsItsThread) {
    poller->start();
    ASSERT_TRUE(eventually([&] { return loop_waiting(); }));
    poller.reset();
    EXPECT_EQ(manual.waiters(), 0);
}

}  // namespace
}  // namespace tandrel::signals::test
