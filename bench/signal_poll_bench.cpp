// One poll of the signal poller with N pending BUY signals against the signal-server simulator on
// loopback, with a test broker that fills at once. Every signal costs its whole road: sizing,
// the order, the report, the notice, the immediate position sync and the mark, over HTTP with
// connection reuse. The figure of interest is the time per signal ("per_signal").
//
//   build-bench/bench/signal_poll_bench [--benchmark_filter=...]
// The simulator program is found through TANDREL_BIN_DIR or beside the build (bin/).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "signals/signal_poller.h"
#include "signals/test_broker.h"

namespace {

using nlohmann::json;
using tandrel::signals::SignalPoller;
using tandrel::signals::test::TestIbkrBroker;

const char* kMaster = "bench-master-token";
const char* kConnection = "bench-connection-token";

std::string sim_binary() {
    if (const char* dir = std::getenv("TANDREL_BIN_DIR")) return std::string(dir) + "/tandrel-sim-server";
#ifdef TANDREL_DEFAULT_BIN_DIR
    return std::string(TANDREL_DEFAULT_BIN_DIR) + "/tandrel-sim-server";
#else
    return "tandrel-sim-server";
#endif
}

// The simulator program on a free port; stopped with SIGTERM at the end.
class SimProcess {
public:
    SimProcess() {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        const std::string binary = sim_binary();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(binary.c_str(), binary.c_str(), "--port", "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (read(out[0], &c, 1) != 1) break;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.rfind("LISTENING ", 0) == 0) port_ = std::stoi(line.substr(10));
            line.clear();
        }
        close(out[0]);
        if (port_ == 0) {
            stop();
            throw std::runtime_error("tandrel-sim-server did not start (" + binary + ")");
        }
    }
    ~SimProcess() { stop(); }
    int port() const { return port_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

struct BenchWorld {
    SimProcess sim;
    std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    std::unique_ptr<tandrel::platform::HttpClient> control_http = tandrel::platform::make_http_client();
    std::unique_ptr<tandrel::platform::HttpClient> client_http = tandrel::platform::make_http_client();
    long long next_id = 1;

    void control(const std::string& path, const json& body) {
        const auto r = control_http->post_json(base + "/_control" + path, nlohmann::ordered_json(body),
                                               tandrel::platform::HttpRequest{std::chrono::seconds(30), {}});
        if (!r.answered() || r.status != 200) throw std::runtime_error("control " + path + " failed: " + r.body);
    }
    // A fresh server state with the client and its connection token. Answers go uncompressed:
    // the figure is the client's cost per signal, not the simulator's compressor.
    void reset() {
        control("/reset", json::object());
        control("/scenario", json{{"settings", {{"compression", false}}}});
        control("/clients", json{{"token", kMaster}, {"linked", true}});
        control("/connection_tokens", json{{"token", kMaster},
                                           {"broker_type", "IBKR"},
                                           {"broker_account_id", "DU1234567"},
                                           {"account_mode", "PAPER"},
                                           {"connection_token", kConnection}});
    }
    void queue_buys(int n) {
        static const char* kSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "META", "GOOG", "TSLA", "AMD", "NFLX", "INTC"};
        json list = json::array();
        for (int i = 0; i < n; ++i) {
            list.push_back(json{{"id", next_id++},
                                {"action", "BUY"},
                                {"symbol", kSymbols[i % 10]},
                                {"capital_pct", 0.01},
                                {"current_price", 100.0},
                                {"kelly_fraction", 0.2},
                                {"stop_loss", 97.0}});
        }
        control("/signals", json{{"token", kMaster}, {"signals", list}});
    }
};

BenchWorld& world() {
    static BenchWorld w;
    return w;
}

void BM_PollPendingBuys(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BenchWorld& w = world();
    TestIbkrBroker broker;
    broker.set_balance(1'000'000, 1'000'000);
    for (const char* s : {"AAPL", "MSFT", "NVDA", "AMZN", "META", "GOOG", "TSLA", "AMD", "NFLX", "INTC"}) {
        broker.set_quote(s, 100.0);
    }
    w.reset();
    SignalPoller poller(broker, w.base, kConnection, *w.client_http);
    poller.poll_once();  // warm the connection

    long long executed_before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();  // keeps the server's logs small and equal for every round
        broker.clear_positions();
        broker.clear_calls();
        w.queue_buys(n);
        executed_before = poller.get_statistics().total_signals_executed;
        state.ResumeTiming();

        poller.poll_once();

        state.PauseTiming();
        const long long executed = poller.get_statistics().total_signals_executed - executed_before;
        if (executed != n) state.SkipWithError("not every signal was executed");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_signal"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PollPendingBuys)
    ->Arg(10)
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
