// A market order through the MetaTrader 5 terminal chain: TerminalClient -> the bridge
// (tandrel-mt5-bridge.py, a Python child speaking one JSON line each way) -> the stand-in of
// MetaQuotes' package -> tandrel-sim-mt5. BM_Mt5MarketOrder times order_send (a buy, then the
// sell that closes its ticket, so the account stays flat) and, between orders, last_error, the
// bridge's cheapest call: its round trip is the floor every terminal call pays for the bridge
// hop, and bridge_share is that floor's part of an order's median. BM_Mt5BridgeMemory reports the
// bridge process's resident memory (VmRSS) once attached and after 500 orders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mt5/terminal_client.h"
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
