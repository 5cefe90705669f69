// The market-close manager over the Interactive Brokers adapter and tandrel-sim-tws on real
// sockets: both waves at their New York times on the simulated clock, through the adapter's
// emergency client, the second closing a position that appeared after the first.
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/time_zones.h"
#include "safety/market_close_manager.h"
#include "sim_tws_fixture.h"
#include "test_support.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono_literals;
using brokers::ibkr::IBKRAdapter;
using brokers::ibkr::testing::config_for;
using brokers::ibkr::testing::options_for;
using brokers::ibkr::testing::SimTws;

template <class F>
bool eventually(F f, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

std::string new_york_text(platform::WallTime t) { return platform::time_of_day_text(platform::new_york_local(t)); }

TEST(MarketCloseOverTws, BothWavesLiquidateTheAccountBeforeTheClose) {
    if (!brokers::ibkr::testing::sim_tws_available()) GTEST_SKIP() << "tandrel-sim-tws not built";
    // A winter Friday, 45 seconds before the close, on the simulator's clock and on ours.
    SimTws sim({"--clock-start", "2026-12-18T15:59:15-05:00"});
    const auto sim_now = platform::parse_iso8601_with_offset(sim.get("/clock")["time"].get<std::string>());
    ASSERT_TRUE(sim_now);
    platform::RealClock simulated(platform::SimulatedTime{*sim_now, 1.0});
    platform::ScopedClock installed(simulated);

    sim.set_position("AAPL", 10, 180);
    sim.set_position("MSFT", -5, 430);
    IBKRAdapter adapter(config_for(1, true, /*emergency=*/true), options_for(4002, sim.port()));
    ASSERT_TRUE(adapter.connect());

    std::mutex mutex;
    std::vector<LiquidationResult> results;
    std::vector<std::string> starts;
    MarketCloseCallbacks callbacks;
    callbacks.on_liquidation_start = [&](const std::string& phase) {
        std::lock_guard lock(mutex);
        starts.push_back(phase + " " + new_york_text(platform::clock().now_utc()));
    };
    callbacks.on_liquidation_complete = [&](const LiquidationResult& result) {
        if (result.phase == "first") sim.set_position("TSLA", 7, 240);  // opened behind the first wave
        std::lock_guard lock(mutex);
        results.push_back(result);
    };
    MarketCloseManager manager(adapter, callbacks);
    ASSERT_TRUE(manager.get_status().has_multi_client);
    manager.start();

    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(mutex);
            return results.size() == 2;
        },
        40s));
    manager.stop();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0].substr(0, 6), "first ");
        EXPECT_EQ(starts[1], "second 15:59:30");
        EXPECT_EQ(results[0].method, "multi_client");
        EXPECT_TRUE(results[0].success) << ::testing::PrintToString(results[0].errors);
        EXPECT_EQ(results[0].positions_closed, 2);
        EXPECT_TRUE(results[1].success) << ::testing::PrintToString(results[1].errors);
        EXPECT_EQ(results[1].positions_closed, 1);
    }
    EXPECT_TRUE(eventually([&] { return sim.position("AAPL") == 0 && sim.position("MSFT") == 0 && sim.position("TSLA") == 0; },
                           5s));
    EXPECT_LT(sim.get("/clock")["new_york"].get<std::string>(), "2026-12-18 16:00:00")
        << "everything was closed inside regular hours";
    adapter.disconnect();
}

}  // namespace
}  // namespace tandrel::safety
