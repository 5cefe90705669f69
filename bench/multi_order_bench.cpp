// A signal's whole path on both brokers at once: MultiBrokerManager::place_order of 2 AAPL split
// 1 / 1 by equal capitals, the Interactive Brokers order against tandrel-sim-tws and the
// MetaTrader 5 order through the bridge to tandrel-sim-mt5, until both have filled and the
// result is combined. BUYs and SELLs alternate so the accounts stay flat. Reports the median
// and the 90th percentile beside Google Benchmark's mean; orders are spaced so the TWS
// connection's pacing never delays one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "brokers/ibkr/ibkr_adapter.h"
#include "brokers/mt5/mt5_adapter.h"
#include "brokers/multi/multi_broker_manager.h"
#include "platform/log.h"
#include "sim_program.h"
#include "sim_tws_fixture.h"
#include "test_support.h"

namespace {

using namespace tandrel;
using Clock = std::chrono::steady_clock;

void post(int port, const std::string& path, const nlohmann::json& body) {
    httplib::Client control("127.0.0.1", port);
    control.Post(path, body.dump(), "application/json");
}

void BM_MultiBrokerOrderOnBothBrokers(benchmark::State& state) {
    if (!brokers::ibkr::testing::sim_tws_available()) {
        state.SkipWithError("tandrel-sim-tws not built");
        return;
    }
    for (const char* name : {"multi_broker", "ibkr_adapter", "tws", "mt5", "mt5_terminal", "broker_adapter"}) {
        platform::get_logger(name)->set_level(spdlog::level::warn);
    }
    brokers::ibkr::testing::SimTws tws({"--fill-delay-ms", "0"});
    sim::testing::SimProgram mt5_sim{"tandrel-sim-mt5",
                                     {"--port", "0", "--control-port", "0", "--tick-ms", "0", "--profile", "generic"},
                                     {"LISTENING ", "CONTROL "},
                                     std::chrono::seconds(30)};
    tws.post("/account", {{"values", {{"NetLiquidation", 100000.0}, {"BuyingPower", 100000.0}}}});
    post(mt5_sim.port("CONTROL "), "/account", {{"balance", 100000.0}});
    const auto folder = std::filesystem::temp_directory_path() / ("tandrel-multi-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    brokers::multi::MultiBrokerOptions options;
    options.make_adapter = [&](const std::string& name, const nlohmann::json&) -> std::shared_ptr<model::BrokerAdapter> {
        if (name == "ibkr") {
            return std::make_shared<brokers::ibkr::IBKRAdapter>(brokers::ibkr::testing::config_for(),
                                                                brokers::ibkr::testing::options_for(4002, tws.port()));
        }
        brokers::mt5::Mt5AdapterOptions o;
        o.terminal.bridge_script = sim::testing::sim_binary("tandrel-mt5-bridge.py");
        o.terminal.environment["PYTHONPATH"] = TANDREL_MT5_STAND_IN;
        o.terminal.environment["TANDREL_SIM_MT5"] = "127.0.0.1:" + std::to_string(mt5_sim.port("LISTENING "));
        o.terminal.environment["PYTHONDONTWRITEBYTECODE"] = "1";
        o.config_file = folder / "tandrel_config.json";
        o.terminal_paths = {folder / "no-terminal64.exe"};
        o.console = [](const std::string&) {};
        o.exchange_rate_url = "http://127.0.0.1:1";
        return std::make_shared<brokers::mt5::MT5Adapter>(nlohmann::json::object(), std::move(o));
    };
    auto manager = std::make_unique<brokers::multi::MultiBrokerManager>(
        nlohmann::json{{"brokers", {"ibkr", "mt5"}}}, std::move(options));
    if (!manager->connect() || manager->get_connected_brokers().size() != 2) {
        state.SkipWithError("both brokers must connect");
        return;
    }
    std::vector<double> samples;
    bool buy = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        const model::OrderResult r = manager->place_order("AAPL", buy ? "BUY" : "SELL", 2);
        const auto end = Clock::now();
        if (!r.succeeded() || r.brokers_executed.value_or({}).size() != 2) {
            state.SkipWithError(r.message.value_or("order failed").c_str());
            break;
        }
        buy = !buy;
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p90_us"] = samples[samples.size() * 9 / 10];
    }
    manager->disconnect();
    manager.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_MultiBrokerOrderOnBothBrokers)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
