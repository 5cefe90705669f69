// One poll of the signal poller with N pending BUY signals against the signal-server simulator on
// loopback, with a test broker that fills at once. Every signal costs its whole road: sizing,
// the order, the report, the notice, the immediate position sync and the mark, over HTTP with
// connection reuse. The figures of interest are the time per signal ("per_signal") and the
// client's CPU per signal ("cpu_ms_per_signal", the whole bench process: the simulator runs in a
// process of its own), with the connections opened per signal beside them. Variants:
//   plain     the server's answers uncompressed; the goal: <= 0.2 ms of client CPU per signal
//   gzip      answers compressed as the client asks by default (gzip, deflate)
//   any       the client asking for every encoding libcurl knows (the simulator answers brotli)
//   ka5       plain, with the server closing a connection after 5 requests (the HTTP
//             library's default, which the simulator used to keep)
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
#include <cstdio>
#include <ctime>
#include <map>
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
    explicit SimProcess(const char* keep_alive_requests = nullptr) {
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
            if (keep_alive_requests != nullptr) {
                execl(binary.c_str(), binary.c_str(), "--port", "0", "--keep-alive-requests", keep_alive_requests,
                      static_cast<char*>(nullptr));
            } else {
                execl(binary.c_str(), binary.c_str(), "--port", "0", static_cast<char*>(nullptr));
            }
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

enum Variant { plain, gzip, any, ka5 };
const char* const kVariantNames[] = {"plain", "gzip", "any", "ka5"};

struct BenchWorld {
    explicit BenchWorld(Variant v)
        : variant(v),
          sim(v == ka5 ? "5" : nullptr),
          client_http(tandrel::platform::make_http_client(
              {v == any ? tandrel::platform::HttpCompression::any : tandrel::platform::HttpCompression::gzip_deflate})) {}
    Variant variant;
    SimProcess sim;
    std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    std::unique_ptr<tandrel::platform::HttpClient> control_http = tandrel::platform::make_http_client();
    std::unique_ptr<tandrel::platform::HttpClient> client_http;
    long long next_id = 1;

    void control(const std::string& path, const json& body) {
        const auto r = control_http->post_json(base + "/_control" + path, nlohmann::ordered_json(body),
                                               tandrel::platform::HttpRequest{std::chrono::seconds(30), {}});
        if (!r.answered() || r.status != 200) throw std::runtime_error("control " + path + " failed: " + r.body);
    }
    // A fresh server state with the client and its connection token. Answers go uncompressed
    // unless the variant is about compression.
    void reset() {
        control("/reset", json::object());
        const bool compression = variant == gzip || variant == any;
        control("/scenario", json{{"settings", {{"compression", compression}}}});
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

BenchWorld& world(Variant v) {
    static std::unique_ptr<BenchWorld> worlds[4];
    if (!worlds[v]) worlds[v] = std::make_unique<BenchWorld>(v);
    return *worlds[v];
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The best of the repetitions per (signals, variant): the machine's other load only adds.
struct Figures {
    double cpu_ms_per_signal = 1e9;
    double wall_ms_per_signal = 1e9;
    double connections_per_signal = 0;
};
std::map<std::pair<int, int>, Figures>& figures() {
    static std::map<std::pair<int, int>, Figures> f;
    return f;
}

void BM_PollPendingBuys(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto variant = static_cast<Variant>(state.range(1));
    state.SetLabel(kVariantNames[variant]);
    BenchWorld& w = world(variant);
    TestIbkrBroker broker;
    broker.set_balance(1'000'000, 1'000'000);
    for (const char* s : {"AAPL", "MSFT", "NVDA", "AMZN", "META", "GOOG", "TSLA", "AMD", "NFLX", "INTC"}) {
        broker.set_quote(s, 100.0);
    }
    w.reset();
    SignalPoller poller(broker, w.base, kConnection, *w.client_http);
    poller.poll_once();  // warm the connection

    long long executed_before = 0;
    double cpu_ms = 0, wall_ms = 0;
    std::uint64_t connections = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();  // keeps the server's logs small and equal for every round
        broker.clear_positions();
        broker.clear_calls();
        w.queue_buys(n);
        executed_before = poller.get_statistics().total_signals_executed;
        const auto connections_before = w.client_http->connections_opened();
        const double cpu_before = process_cpu_ms();
        const auto wall_before = std::chrono::steady_clock::now();
        state.ResumeTiming();

        poller.poll_once();

        state.PauseTiming();
        wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_before).count();
        cpu_ms += process_cpu_ms() - cpu_before;
        connections += w.client_http->connections_opened() - connections_before;
        const long long executed = poller.get_statistics().total_signals_executed - executed_before;
        if (executed != n) state.SkipWithError("not every signal was executed");
        state.ResumeTiming();
    }
    const double signals = static_cast<double>(state.iterations() * n);
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_signal"] = benchmark::Counter(signals, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_ms_per_signal"] = cpu_ms / signals;
    state.counters["conns_per_signal"] = static_cast<double>(connections) / signals;
    Figures& best = figures()[{n, variant}];
    best.cpu_ms_per_signal = std::min(best.cpu_ms_per_signal, cpu_ms / signals);
    best.wall_ms_per_signal = std::min(best.wall_ms_per_signal, wall_ms / signals);
    best.connections_per_signal = static_cast<double>(connections) / signals;
}

BENCHMARK(BM_PollPendingBuys)
    ->ArgsProduct({{10, 200, 1000}, {plain}})
    ->ArgsProduct({{200}, {gzip, any, ka5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void print_goals() {
    std::printf("\nPer signal (best of the repetitions): client CPU, wall, connections opened\n");
    for (const auto& [key, f] : figures()) {
        std::printf("  %4d signals %-6s CPU %.3f ms  wall %.3f ms  connections %.4f\n", key.first,
                    kVariantNames[key.second], f.cpu_ms_per_signal, f.wall_ms_per_signal, f.connections_per_signal);
    }
    for (const auto& [key, f] : figures()) {
        if (key.second != plain) continue;
        std::printf("client CPU per signal, %d signals, compression off: %.3f ms (target <= 0.200 ms): %s\n",
                    key.first, f.cpu_ms_per_signal, f.cpu_ms_per_signal <= 0.2 ? "met" : "NOT met");
    }
    const auto plain200 = figures().find({200, plain});
    if (plain200 == figures().end()) return;
    for (int v : {gzip, any, ka5}) {
        const auto it = figures().find({200, v});
        if (it == figures().end()) continue;
        std::printf("cost of %-5s against plain, 200 signals: CPU %+.3f ms/signal (%.2fx), wall %+.3f ms/signal\n",
                    kVariantNames[v], it->second.cpu_ms_per_signal - plain200->second.cpu_ms_per_signal,
                    it->second.cpu_ms_per_signal / plain200->second.cpu_ms_per_signal,
                    it->second.wall_ms_per_signal - plain200->second.wall_ms_per_signal);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_goals();
    benchmark::Shutdown();
    return 0;
}
