// The outbound pacer on a clock of its own: no window of one second ever holds more than the
// paced limit, which stays under TWS's 50.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tws/pacer.h"

namespace {

using namespace std::chrono_literals;
using tandrel::platform::Duration;
using tandrel::platform::SteadyTime;
using tandrel::tws::OutboundPacer;

// Sends `count` messages as fast as the pacer lets them go, the clock moving by `step` between
// attempts (and straight to the pacer's wait when it holds one back); the admission times.
std::vector<SteadyTime> drain(OutboundPacer& pacer, int count, Duration step) {
    std::vector<SteadyTime> sent;
    SteadyTime now{};
    while (static_cast<int>(sent.size()) < count) {
        if (pacer.try_admit(now)) {
            sent.push_back(now);
            now += step;
        } else {
            const Duration wait = pacer.wait_time(now);
            EXPECT_GT(wait, Duration::zero());
            now += std::max(wait, step);
        }
    }
    return sent;
}

// The most admissions within any window [t, t + 1 s).
std::size_t busiest_second(const std::vector<SteadyTime>& sent) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto end = std::lower_bound(sent.begin() + static_cast<long>(i), sent.end(), sent[i] + 1s);
        most = std::max(most, static_cast<std::size_t>(end - (sent.begin() + static_cast<long>(i))));
    }
    return most;
}

TEST(Pacer, KeepsAMarginUnderTwsLimit) {
    EXPECT_EQ(tandrel::tws::kPacedMessagesPerSecond, 45u);
    EXPECT_LT(tandrel::tws::kPacedMessagesPerSecond, tandrel::tws::kTwsMaxMessagesPerSecond);
}

TEST(Pacer, BurstOfAHundredNeverExceedsFortyFiveInAnySlidingSecond) {
    for (const Duration step : {Duration::zero(), Duration(1ms), Duration(7ms), Duration(30ms)}) {
        OutboundPacer pacer;
        const auto sent = drain(pacer, 100, step);
        ASSERT_EQ(sent.size(), 100u);
        EXPECT_LE(busiest_second(sent), 45u) << "step " << step.count() << " ns";
    }
}

TEST(Pacer, AnInstantBurstGoesOutInWholeSecondsOfFortyFive) {
    OutboundPacer pacer;
    const auto sent = drain(pacer, 100, Duration::zero());
    EXPECT_EQ(busiest_second(sent), 45u);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), SteadyTime{}), 45);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), SteadyTime{} + 1s), 45);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), SteadyTime{} + 2s), 10);
}

TEST(Pacer, FirstFortyFiveGoAtOnceThenTheNextWaitsForTheOldestToAge) {
    OutboundPacer pacer;
    const SteadyTime start{};
    for (int i = 0; i < 45; ++i) ASSERT_TRUE(pacer.try_admit(start + i * 10ms)) << i;
    const SteadyTime after = start + 450ms;
    EXPECT_FALSE(pacer.try_admit(after));
    EXPECT_EQ(pacer.wait_time(after), 550ms);
    EXPECT_FALSE(pacer.try_admit(start + 999ms));
    EXPECT_TRUE(pacer.try_admit(start + 1s));
    EXPECT_FALSE(pacer.try_admit(start + 1s));
    EXPECT_TRUE(pacer.try_admit(start + 1s + 10ms));
}

}  // namespace
