// A market order through the MetaTrader 5 terminal chain: MT5Adapter -> TerminalClient -> the
// bridge (tandrel-mt5-bridge.py, a Python child speaking one JSON line each way) -> the stand-in
// of MetaQuotes' package -> tandrel-sim-mt5.
// - BM_Mt5AdapterMarketOrder: execute_trade of a BUY of 1 AAPL (AAPL.NAS on the Pepperstone
//   profile), then close_position of it, so the account stays flat; the terminal calls each
//   makes (read back from the simulator) times the bridge floor is the bridge hop's share.
// - BM_Mt5MarketOrder: the bare order_send (a buy, then the sell that closes its ticket).
// Both time last_error between orders, the bridge's cheapest call (the stand-in answers it
// without the terminal): its round trip is the floor every terminal call pays for the bridge hop.
// BM_Mt5BridgeMemory reports the bridge process's resident memory (VmRSS) once attached and after
// 500 orders.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brokers/mt5/mt5_adapter.h"
#include "mt5/terminal_client.h"
#include "platform/log.h"
#include "sim_program.h"

using namespace tandrel::mt5;
using tandrel::sim::testing::sim_binary;
using tandrel::sim::testing::SimProgram;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBuy = 0, kSell = 1, kActionDeal = 1, kFillFok = 0, kDone = 10009;

double median_us(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// VmRSS of a process in kB, 0 when it cannot be read.
double resident_kb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0.0;
}

struct Chain {
    SimProgram sim{"tandrel-sim-mt5",
                   {"--port", "0", "--control-port", "0", "--tick-ms", "0", "--profile", "pepperstone"},
                   {"LISTENING ", "CONTROL "},
                   std::chrono::seconds(30)};
    std::unique_ptr<TerminalClient> client;

    Chain() {
        TerminalClientSettings s;
        s.bridge_script = sim_binary("tandrel-mt5-bridge.py");
        s.environment["PYTHONPATH"] = TANDREL_MT5_STAND_IN;
        s.environment["TANDREL_SIM_MT5"] = "127.0.0.1:" + std::to_string(sim.port("LISTENING "));
        s.environment["PYTHONDONTWRITEBYTECODE"] = "1";
        client = std::make_unique<TerminalClient>(std::move(s));
        InitializeArgs args;
        args.timeout = 10000;
        if (!client->initialize(args).ok()) throw std::runtime_error("the bridge did not attach to the simulator");
    }

    TradeRequest market(int type, double volume, long long position = 0) const {
        TradeRequest r;
        r.action = kActionDeal;
        r.symbol = "AAPL.NAS";
        r.type = type;
        r.volume = volume;
        r.type_filling = kFillFok;
        r.deviation = 20;
        r.magic = 234000;
        r.comment = "QUIBEX BUY";
        r.position = position;
        return r;
    }

    // A buy, then the sell that closes its ticket; the two orders' times in microseconds.
    std::pair<double, double> round_trip_pair() {
        const auto t0 = Clock::now();
        const OrderSendOutcome bought = client->order_send(market(kBuy, 1));
        const auto t1 = Clock::now();
        if (!bought.result || bought.result->retcode != kDone) throw std::runtime_error("the buy was not done");
        const OrderSendOutcome sold = client->order_send(market(kSell, 1, bought.result->order));
        const auto t2 = Clock::now();
        if (!sold.result || sold.result->retcode != kDone) throw std::runtime_error("the closing sell was not done");
        return {std::chrono::duration<double, std::micro>(t1 - t0).count(),
                std::chrono::duration<double, std::micro>(t2 - t1).count()};
    }

    double floor_us() {
        const auto t0 = Clock::now();
        if (!client->last_error().ok()) throw std::runtime_error("last_error failed");
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
};

// The adapter attached to the chain's simulator, its caches in a file of its own.
struct AdapterChain {
    Chain chain;
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tandrel-mt5-bench-" + std::to_string(::getpid()));
    std::unique_ptr<tandrel::brokers::mt5::MT5Adapter> adapter;

    AdapterChain() {
        std::filesystem::create_directories(folder);
        for (const char* name : {"mt5", "mt5_terminal"})
            tandrel::platform::get_logger(name)->set_level(spdlog::level::warn);
        tandrel::brokers::mt5::Mt5AdapterOptions o;
        o.terminal.bridge_script = sim_binary("tandrel-mt5-bridge.py");
        o.terminal.environment["PYTHONPATH"] = TANDREL_MT5_STAND_IN;
        o.terminal.environment["TANDREL_SIM_MT5"] = "127.0.0.1:" + std::to_string(chain.sim.port("LISTENING "));
        o.terminal.environment["PYTHONDONTWRITEBYTECODE"] = "1";
        o.config_file = folder / "tandrel_config.json";
        o.terminal_paths = {folder / "no-terminal64.exe"};
        o.console = [](const std::string&) {};
        o.exchange_rate_url = "http://127.0.0.1:1";
        adapter = std::make_unique<tandrel::brokers::mt5::MT5Adapter>(nlohmann::json::object(), std::move(o));
        if (!adapter->connect()) throw std::runtime_error("the adapter did not attach to the simulator");
    }
    ~AdapterChain() {
        adapter.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // How many terminal calls the simulator has received.
    long long calls() const {
        httplib::Client control("127.0.0.1", chain.sim.port("CONTROL "));
        auto res = control.Get("/requests?since=1000000000");
        if (!res || res->status != 200) throw std::runtime_error("the simulator's control API did not answer");
        return nlohmann::json::parse(res->body).value("next", 0LL);
    }

    // A buy and the close of it; the two operations' times in microseconds.
    std::pair<double, double> round_trip_pair() {
        tandrel::model::TradeSignal buy;
        buy.symbol = "AAPL";
        buy.action = tandrel::model::OrderAction::BUY;
        buy.quantity = 1;
        const auto t0 = Clock::now();
        const auto bought = adapter->execute_trade(buy);
        const auto t1 = Clock::now();
        if (!bought.success) throw std::runtime_error("the buy failed: " + bought.message);
        const auto closed = adapter->close_position("AAPL", 1.0);
        const auto t2 = Clock::now();
        if (!closed.success) throw std::runtime_error("the close failed: " + closed.message);
        return {std::chrono::duration<double, std::micro>(t1 - t0).count(),
                std::chrono::duration<double, std::micro>(t2 - t1).count()};
    }
};

void BM_Mt5AdapterMarketOrder(benchmark::State& state) {
    AdapterChain a;
    std::vector<double> orders, floors;
    for (int i = 0; i < 20; ++i) a.round_trip_pair();  // symbol caches, filling modes, imports
    long long calls = 0;
    for (auto _ : state) {
        const long long before = a.calls();
        const auto [buy, sell] = a.round_trip_pair();
        calls += a.calls() - before;
        orders.push_back(buy);
        orders.push_back(sell);
        floors.push_back(a.chain.floor_us());
        state.SetIterationTime((buy + sell) / 2e6);
    }
    const double order = median_us(orders);
    const double floor = median_us(floors);
    const double calls_per_order = static_cast<double>(calls) / (2.0 * static_cast<double>(orders.size() / 2));
    state.counters["order_median_us"] = order;
    state.counters["bridge_floor_us"] = floor;
    state.counters["terminal_calls_per_order"] = calls_per_order;
    state.counters["bridge_share_pct"] = order > 0 ? 100.0 * calls_per_order * floor / order : 0.0;
}
BENCHMARK(BM_Mt5AdapterMarketOrder)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_Mt5MarketOrder(benchmark::State& state) {
    Chain chain;
    std::vector<double> orders, floors;
    for (int i = 0; i < 20; ++i) chain.round_trip_pair();  // the bridge's imports and caches warm
    for (auto _ : state) {
        const auto [buy, sell] = chain.round_trip_pair();
        orders.push_back(buy);
        orders.push_back(sell);
        floors.push_back(chain.floor_us());
        floors.push_back(chain.floor_us());
        state.SetIterationTime((buy + sell) / 2e6);
    }
    const double order = median_us(orders);
    const double floor = median_us(floors);
    state.counters["order_median_us"] = order;
    state.counters["bridge_floor_us"] = floor;
    state.counters["bridge_share_pct"] = order > 0 ? 100.0 * floor / order : 0.0;
}
BENCHMARK(BM_Mt5MarketOrder)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_Mt5BridgeMemory(benchmark::State& state) {
    Chain chain;
    const int pid = chain.client->bridge_pid();
    const double attached = resident_kb(pid);
    for (auto _ : state) {
        for (int i = 0; i < 250; ++i) chain.round_trip_pair();
    }
    state.counters["bridge_rss_attached_kb"] = attached;
    state.counters["bridge_rss_after_500_orders_kb"] = resident_kb(pid);
    state.counters["bridge_starts"] = chain.client->bridge_starts();
}
BENCHMARK(BM_Mt5BridgeMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
