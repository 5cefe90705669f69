// A BUY signal's whole path through IBKRAdapter::execute_trade against tandrel-sim-tws with no
// fill delay: contract details, the order, the fill seen, the cache refresh. Reports the
// median of the iterations as "median_us" beside Google Benchmark's mean, and the process's CPU
// time per signal (every thread's) as "client_cpu_ms". BUYs are spaced so
// the 50-messages-a-second pacing of the connection never delays one.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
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

// CPU time of the whole process (the adapter's client threads with the caller's), in seconds.
double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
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
    std::vector<double> samples, cpu_ms;
    for (auto _ : state) {
        const double cpu0 = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const auto e = adapter.execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 1));
        const auto end = std::chrono::steady_clock::now();
        cpu_ms.push_back((process_cpu_seconds() - cpu0) * 1e3);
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
        std::sort(cpu_ms.begin(), cpu_ms.end());
        const double cpu_median = cpu_ms[cpu_ms.size() / 2];
        state.counters["client_cpu_ms"] = cpu_median;
        std::printf("CPU per BUY through the adapter: %.3f ms, every thread of the process, median\n", cpu_median);
    }
    adapter.disconnect();
}
BENCHMARK(BM_IbkrBuyThroughExecuteTrade)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
