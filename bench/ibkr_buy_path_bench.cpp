// A BUY signal's whole path through IBKRAdapter::execute_trade against tandrel-sim-tws with no
// fill delay: contract details, the order, the fill seen, the cache refresh. Reports the
// median of the iterations as "median_us" beside Google Benchmark's mean. BUYs are spaced so
// the 50-messages-a-second pacing of the connection never delays one.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/log.h"
#include "sim_tws_fixture.h"
#include "test_support.h"

namespace {

using namespace tandrel;
using namespace tandrel::brokers::ibkr;

void BM_IbkrBuyThroughExecuteTrade(benchmark::State& state) {
    if (!testing::sim_tws_available()) {
        state.SkipWithError("tandrel-sim-tws not built");
        return;
    }
    platform::get_logger("ibkr_adapter")->set_level(spdlog::level::warn);
    platform::get_logger("tws")->set_level(spdlog::level::warn);
    testing::SimTws sim({"--fill-delay-ms", "0"});
    IBKRAdapter adapter(testing::config_for(), testing::options_for(4002, sim.port()));
    if (!adapter.connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto e = adapter.execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 1));
        const auto end = std::chrono::steady_clock::now();
        if (!e.success) {
            state.SkipWithError(e.message.c_str());
            break;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        // TWS takes at most 50 messages a second per connection and the connection paces to
        // that; signals come seconds apart, so the next BUY waits until the pacing is idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p90_us"] = samples[samples.size() * 9 / 10];
    }
    adapter.disconnect();
}
BENCHMARK(BM_IbkrBuyThroughExecuteTrade)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
