// The connected flag and the trading mode are read by the poller, the heartbeat and the monitors
// while the adapter's own threads write them.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_adapter.h"

namespace tandrel::model {
namespace {

TEST(BrokerAdapterState, FlagAndModeAreSafeAcrossThreads) {
    testing::TestAdapter adapter;
    std::atomic<int> seen_live{0};
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                adapter.set_trading_mode(i % 2 ? TradingMode::LIVE : TradingMode::PAPER);
                i % 2 ? adapter.connect() : adapter.disconnect();
            }
        });
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    if (adapter.get_trading_mode() == TradingMode::LIVE) seen_live.fetch_add(1);
                    (void)adapter.is_connected();
                    (void)adapter.get_broker_name();
                    (void)adapter.config().is_object();
                }
            });
        }
    }
    adapter.set_trading_mode(TradingMode::LIVE);
    adapter.connect();
    EXPECT_EQ(adapter.get_trading_mode(), TradingMode::LIVE);
    EXPECT_TRUE(adapter.is_connected());
    EXPECT_GE(seen_live.load(), 0);
}

}  // namespace
}  // namespace tandrel::model
