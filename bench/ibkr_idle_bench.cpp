// The adapter's idle cost with its five connections open (main and the four dedicated
// clients) against tandrel-sim-tws: the process's CPU time over an idle stretch (60 s by
// default, TANDREL_IDLE_SECONDS to change it) as a share of one core, and its resident memory.
// Targets: under 1 % of one core, under 30 MB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/log.h"
#include "sim_tws_fixture.h"
#include "test_support.h"

namespace {

using namespace tandrel;
using namespace tandrel::brokers::ibkr;

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void BM_IbkrIdleWithFiveConnections(benchmark::State& state) {
    if (!testing::sim_tws_available()) {
        state.SkipWithError("tandrel-sim-tws not built");
        return;
    }
    const char* env = std::getenv("TANDREL_IDLE_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 60;
    platform::get_logger("ibkr_adapter")->set_level(spdlog::level::warn);
    testing::SimTws sim;
    IBKRAdapter adapter(testing::config_for(1, true, true), testing::options_for(4002, sim.port()));
    if (!adapter.connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        state.SetIterationTime(wall);
        state.counters["idle_cpu_pct_of_core"] = 100.0 * cpu / wall;
        state.counters["rss_mb"] = resident_mb();
        state.counters["connections"] = static_cast<double>(sim.client_ids().size());
        std::printf("idle CPU %.2f %% of one core (target < 1 %%), resident %.1f MB (target < 30 MB)\n",
                    100.0 * cpu / wall, resident_mb());
    }
    adapter.disconnect();
}
BENCHMARK(BM_IbkrIdleWithFiveConnections)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
