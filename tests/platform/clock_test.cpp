#include "platform/clock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

WallTime at(std::chrono::seconds s) { return WallTime{} + s; }

void wait_for_waiters(const ManualClock& c, int n) {
    while (c.waiters() < n) std::this_thread::yield();
}

TEST(ManualClock, AutoAdvanceSleepMovesTime) {
    ManualClock c(at(1000s), /*auto_advance=*/true);
    const SteadyTime steady0 = c.now_steady();
    EXPECT_TRUE(c.sleep_for(5s));
    EXPECT_EQ(c.now_utc(), at(1005s));
    EXPECT_EQ(c.now_steady(), steady0 + 5s);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(c.sleep_for(5s, stopped.get_token()));
    EXPECT_EQ(c.now_utc(), at(1005s)) << "a stopped sleep does not move time";
}

TEST(ManualClock, AutoAdvanceWaitJumpsToTheDeadline) {
    ManualClock c(at(0s), true);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    EXPECT_FALSE(c.wait_for(cv, lock, 30min, [] { return false; }));
    EXPECT_EQ(c.now_utc(), at(1800s));
    EXPECT_TRUE(c.wait_for(cv, lock, 30min, [] { return true; }));
    EXPECT_EQ(c.now_utc(), at(1800s)) << "a predicate that holds returns without waiting";
}

TEST(ManualClock, SetWallMovesForwardOnly) {
    ManualClock c(at(100s));
    const SteadyTime steady0 = c.now_steady();
    c.set_wall(at(160s));
    EXPECT_EQ(c.now_utc(), at(160s));
    EXPECT_EQ(c.now_steady(), steady0 + 60s);
    c.set_wall(at(50s));
    EXPECT_EQ(c.now_utc(), at(160s));
}

TEST(ManualClock, HugeDurationsDoNotOverflow) {
    ManualClock c(at(0s));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(c.sleep_for(Duration::max(), stop.get_token()));
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    EXPECT_TRUE(c.wait_for(cv, lock, Duration::max(), [] { return true; }));
    ManualClock autoc(at(0s), true);
    EXPECT_TRUE(autoc.sleep_for(Duration::max()));
    EXPECT_GT(autoc.now_steady(), SteadyTime{});
}

TEST(ManualClockThreads, BlockingSleepWakesOnAdvance) {
    ManualClock c(at(0s));
    std::atomic<int> result{-1};
    std::jthread sleeper([&] { result = c.sleep_for(10s) ? 1 : 0; });
    wait_for_waiters(c, 1);
    c.advance(4s);
    c.advance(6s);
    sleeper.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(c.waiters(), 0);
    EXPECT_EQ(c.now_utc(), at(10s));
}

TEST(ManualClockThreads, BlockingSleepWakesOnStop) {
    ManualClock c(at(0s));
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::jthread sleeper([&] { result = c.sleep_for(1h, stop.get_token()) ? 1 : 0; });
    wait_for_waiters(c, 1);
    stop.request_stop();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(c.now_utc(), at(0s));
}

struct Waiter {
    std::mutex m;
    std::condition_variable_any cv;
    bool ready = false;
};

TEST(ManualClockThreads, WaitForWakesOnNotify) {
    ManualClock c(at(0s));
    Waiter w;
    std::atomic<int> result{-1};
    std::jthread waiter([&] {
        std::unique_lock lock(w.m);
        result = c.wait_for(w.cv, lock, 1h, [&] { return w.ready; }) ? 1 : 0;
    });
    wait_for_waiters(c, 1);
    {
        std::lock_guard lock(w.m);
        w.ready = true;
    }
    w.cv.notify_all();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(c.now_utc(), at(0s));
}

TEST(ManualClockThreads, WaitForEndsWhenTimePassesTheDeadline) {
    ManualClock c(at(0s));
    Waiter w;
    std::atomic<int> result{-1};
    std::jthread waiter([&] {
        std::unique_lock lock(w.m);
        result = c.wait_for(w.cv, lock, 30s, [&] { return w.ready; }) ? 1 : 0;
    });
    wait_for_waiters(c, 1);
    c.advance(31s);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(c.waiters(), 0);
}

TEST(ManualClockThreads, WaitForWakesOnStop) {
    ManualClock c(at(0s));
    Waiter w;
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::jthread waiter([&] {
        std::unique_lock lock(w.m);
        result = c.wait_for(w.cv, lock, 1h, [&] { return w.ready; }, stop.get_token()) ? 1 : 0;
    });
    wait_for_waiters(c, 1);
    stop.request_stop();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(c.now_utc(), at(0s));
}

TEST(RealClock, StopTokenEndsASleepAtOnce) {
    RealClock c;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(c.sleep_for(1h, stop.get_token()));
    EXPECT_TRUE(c.sleep_for(0s));
}

TEST(GlobalClock, ScopedClockInstallsAndRestores) {
    Clock* real = &clock();
    {
        ManualClock manual(at(42s));
        ScopedClock scoped(manual);
        EXPECT_EQ(&clock(), &manual);
        EXPECT_EQ(clock().now_utc(), at(42s));
    }
    EXPECT_EQ(&clock(), real);
}

}  // namespace
}  // namespace tandrel::platform
