// Callers on many threads share one terminal client: each call gets its own answer.
#include <atomic>
#include <thread>
#include <vector>

#include "chain_support.h"

namespace tandrel::mt5::testing {
namespace {

TEST(Mt5ClientConcurrency, CallsFromManyThreadsAreServedOneAfterAnother) {
    SimMt5 sim(Json{{"profile", "generic"}});
    auto client = attached_client(sim, chain_settings(sim));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 8; ++n) {
                if (i % 2 == 0) {
                    const auto account = client->account_info();
                    if (!account.ok() || account.value->server != "Broker-Server") ++wrong;
                } else {
                    const auto info = client->symbol_info("EURUSD");
                    if (!info.ok() || info.value->name != "EURUSD") ++wrong;
                }
            }
        });
    }
    // A restart in the middle: the calls after it still find a bridge.
    client->stop_bridge();
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(16u, sim.requests("account_info").size());
    EXPECT_EQ(16u, sim.requests("symbol_info").size());
}

}  // namespace
}  // namespace tandrel::mt5::testing
