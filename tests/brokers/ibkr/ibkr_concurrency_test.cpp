// One adapter called from several threads at once, as the client does: a poller-style thread
// trading, a heartbeat-style reader, an orphan-style reader and a liquidation. Runs under
// ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/loop_capable_thread.h"
#include "sim_tws_fixture.h"
#include "test_support.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {
namespace {

using namespace std::chrono_literals;

TEST(IbkrConcurrency, PollerHeartbeatOrphanReaderAndLiquidationAtOnce) {
    if (!testing::sim_tws_available()) GTEST_SKIP() << "tandrel-sim-tws not built";
    testing::LogCapture logs;
    testing::SimTws sim;
    sim.set_position("TSLA", 3, 240);
    IBKRAdapter adapter(testing::config_for(), testing::options_for(4002, sim.port()));
    ASSERT_TRUE(adapter.connect());

    std::atomic<bool> stop{false};
    std::atomic<int> orders_sent{0}, fills{0}, reads{0}, prices{0};

    std::thread poller([&] {
        platform::ScopedLoopCapableThread loop;
        for (int i = 0; i < 6; ++i) {
            const auto action = i % 2 == 0 ? model::OrderAction::BUY : model::OrderAction::SELL;
            const auto e = adapter.execute_trade(model::create_market_order("AAPL", action, 2));
            ++orders_sent;
            if (e.success) ++fills;
            if (adapter.get_account_info()) ++reads;
            if (adapter.get_current_price("MSFT")) ++prices;
        }
    });
    std::thread heartbeat([&] {
        while (!stop.load()) {
            if (adapter.get_positions()) ++reads;
            adapter.is_connected();
            adapter.get_health_status();
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread orphans([&] {
        platform::ScopedLoopCapableThread loop;
        while (!stop.load()) {
            adapter.get_positions();
            if (adapter.get_current_price("AAPL")) ++prices;
            adapter.get_historical_data("SPY", "M5", 5);
            adapter.get_open_orders();
        }
    });
    std::promise<model::EmergencyLiquidationResult> liquidated;
    std::thread market_close([&] {
        platform::ScopedLoopCapableThread loop;
        std::this_thread::sleep_for(50ms);
        liquidated.set_value(adapter.emergency_liquidate_all());
        adapter.cancel_all_orders();
    });

    poller.join();
    market_close.join();
    stop.store(true);
    heartbeat.join();
    orphans.join();

    const auto result = liquidated.get_future().get();
    EXPECT_TRUE(result.success) << ::testing::PrintToString(result.errors);
    // An order in flight when the liquidation cancels may end unfilled; none is sent twice.
    EXPECT_GE(fills.load(), orders_sent.load() - 1);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(prices.load(), 0);
    // Exactly one order per instruction on the trading clients; the liquidation's on its own.
    int trading_orders = 0;
    for (const auto& o : sim.orders()) {
        const int id = o["client_id"].get<int>();
        if (id == 1 || id == 2 || id == 3) ++trading_orders;
    }
    EXPECT_EQ(trading_orders, orders_sent.load());
    EXPECT_FALSE(sim.orders(11).empty());
    EXPECT_DOUBLE_EQ(sim.position("TSLA"), 0.0);
    EXPECT_TRUE(adapter.disconnect());
}

TEST(IbkrConcurrency, ConcurrentCallersOfOneClientEachGetTheirOwnResult) {
    if (!testing::sim_tws_available()) GTEST_SKIP() << "tandrel-sim-tws not built";
    testing::SimTws sim;
    DedicatedClient client("127.0.0.1", sim.port(), 7, ClientType::BUY);
    ASSERT_TRUE(client.start());
    std::vector<std::future<bool>> callers;
    for (int t = 0; t < 6; ++t) {
        callers.push_back(std::async(std::launch::async, [&client, t] {
            bool all = true;
            for (int i = 0; i < 20; ++i) {
                const int mine = t * 1000 + i;
                const int got = client.execute<int>(
                    [mine](tws::Connection& c) {
                        c.pump(platform::Duration::zero());
                        return mine;
                    },
                    10s);
                all = all && got == mine;
            }
            return all;
        }));
    }
    for (auto& f : callers) EXPECT_TRUE(f.get());
    client.stop();
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
