// A market order placed on the TWS simulator (no fill delay) until it is seen filled.
// BM_MarketOrderRoundTrip times the round trip through tws::Connection and, alternately,
// through a bare socket client that sends pre-encoded bytes and only looks for the Filled
// status (both subscribed to the same account streams, so the simulator sends both the same
// traffic). BM_ClientWorkPerOrder times the library's own work on that path alone.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "tws/connection.h"
#include "tws/messages.h"
#include "tws/session_state.h"
#include "tws/requests.h"
#include "tws/wire.h"

extern char** environ;

using namespace tandrel::tws;
using Clock = std::chrono::steady_clock;

namespace {

std::string sim_path() {
    const char* dir = std::getenv("TANDREL_BIN_DIR");
    return std::string(dir != nullptr ? dir : TANDREL_DEFAULT_BIN_DIR) + "/tandrel-sim-tws";
}

class Simulator {
public:
    Simulator() {
        std::vector<std::string> args = {sim_path(), "--port", "0", "--control-port", "0", "--tick-ms", "0",
                                         "--fill-delay-ms", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char name[] = "/tmp/tandrel-bench-sim-XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd_, STDOUT_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + args[0]);
        }
        posix_spawn_file_actions_destroy(&actions);
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (port_ == 0 && Clock::now() < deadline) {
            char buf[256];
            const auto n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(text.size()));
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
                const auto at = text.find("LISTENING ");
                if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                    port_ = std::stoi(text.substr(at + 10));
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (port_ == 0) throw std::runtime_error("simulator did not start");
    }
    ~Simulator() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = 0;
    int fd_ = -1;
    int port_ = 0;
};

// The smallest client that can place an order: a blocking socket and a frame decoder.
class BareClient {
public:
    BareClient(int port, int client_id) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("bare client cannot connect");
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        write(request::handshake());
        read_until([](std::string_view) { return true; });  // server version
        write(encode_frame(request::start_api(client_id)));
        std::string account;
        read_until([&](std::string_view p) {
            FieldReader r(p);
            const auto id = r.next_string();
            if (id == "15") {
                r.skip();
                account = std::string(r.next_string());
                account = account.substr(0, account.find(','));
            }
            if (id == "9") {
                r.skip();
                next_id_ = r.next_long();
            }
            return next_id_ > 0 && !account.empty();
        });
        write(encode_frame(request::req_positions()));
        write(encode_frame(request::req_account_updates(true, account)));
    }
    ~BareClient() { ::close(fd_); }

    std::int64_t take_id() { return next_id_++; }

    void write(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("bare client send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    template <typename Done>
    void read_until(Done done) {
        char buf[65536];
        while (true) {
            std::string_view payload;
            while (decoder_.next(payload) == FrameDecoder::Status::frame) {
                if (done(payload)) return;
            }
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) throw std::runtime_error("bare client connection lost");
            decoder_.feed(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::int64_t next_id_ = 0;
    FrameDecoder decoder_;
};

double median_us(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

Order market(const char* action) {
    Order o;
    o.action = action;
    o.orderType = "MKT";
    o.totalQuantity = 1;
    return o;
}

double percentile_us(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

struct Fixture {
    Simulator sim;
    Connection conn;
    std::unique_ptr<BareClient> bare;
    Contract aapl;
    ServerFeatures features{kMaxServerVersion};

    Fixture() {
        conn.connect("127.0.0.1", sim.port(), 1, std::chrono::seconds(10));
        bare = std::make_unique<BareClient>(sim.port(), 2);
        const auto details = conn.request_contract_details(Contract::stock("AAPL"), std::chrono::seconds(10));
        aapl = details.items.empty() ? Contract::stock("AAPL") : details.items[0].contract;
        features = ServerFeatures(conn.server_version());
    }

    // Round trip through the library: placeOrder until its orderStatus says Filled.
    double library_frames = 0, bare_frames = 0;
    std::vector<double> library_first_us, library_send_us, bare_first_us;
    double library_round_trip(const char* action) {
        const auto frames_before = conn.stats().frames_received;
        const auto t0 = Clock::now();
        const auto id = conn.place_order(aapl, market(action)).order.orderId;
        const auto sent = Clock::now();
        bool first = false;
        const bool filled = conn.pump_until(
            [&] {
                if (!first && conn.stats().frames_received > frames_before) {
                    first = true;
                    library_first_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
                return conn.trade(id)->orderStatus.status == "Filled";
            },
            std::chrono::seconds(10));
        library_send_us.push_back(std::chrono::duration<double, std::micro>(sent - t0).count());
        const auto t1 = Clock::now();
        if (!filled) throw std::runtime_error("order not filled");
        library_frames += static_cast<double>(conn.stats().frames_received - frames_before);
        return std::chrono::duration<double, std::micro>(t1 - t0).count();
    }

    // The same through the bare client; `received` gets every byte that came back.
    double bare_round_trip(const char* action, std::string* received = nullptr) {
        const auto id = bare->take_id();
        const std::string bytes = encode_frame(request::place_order(features, id, aapl, market(action)));
        const std::string filled = "3" + std::string(1, '\0') + std::to_string(id) + std::string(1, '\0') +
                                   "Filled" + std::string(1, '\0');
        const auto t0 = Clock::now();
        bare->write(bytes);
        bool first = false;
        bare->read_until([&](std::string_view p) {
            if (!first) {
                first = true;
                bare_first_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            ++bare_frames;
            if (received) append_frame(*received, p);
            return p.substr(0, filled.size()) == filled;
        });
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
};

void BM_MarketOrderRoundTrip(benchmark::State& state) {
    Fixture f;
    std::vector<double> library_us, bare_us;
    bool buy = true;
    int i = 0;
    for (auto _ : state) {
        const char* action = buy ? "BUY" : "SELL";
        // alternate which client goes first, so neither always meets the simulator busy
        if (i++ % 2 == 0) {
            library_us.push_back(f.library_round_trip(action));
            bare_us.push_back(f.bare_round_trip(action));
        } else {
            bare_us.push_back(f.bare_round_trip(action));
            library_us.push_back(f.library_round_trip(action));
        }
        buy = !buy;
        // Drain the account updates after the fills, and stay under the 50 messages per second
        // the connection is paced to: a held-back order would time the pacer, not the client.
        f.conn.pump(std::chrono::milliseconds(30));
    }
    state.counters["library_p50_us"] = percentile_us(library_us, 0.5);
    state.counters["library_p90_us"] = percentile_us(library_us, 0.9);
    state.counters["bare_p50_us"] = percentile_us(bare_us, 0.5);
    state.counters["bare_p90_us"] = percentile_us(bare_us, 0.9);
    state.counters["library_send_p50_us"] = percentile_us(f.library_send_us, 0.5);
    state.counters["library_first_p50_us"] = percentile_us(f.library_first_us, 0.5);
    state.counters["bare_first_p50_us"] = percentile_us(f.bare_first_us, 0.5);
    state.counters["library_frames"] = f.library_frames / static_cast<double>(library_us.size());
    state.counters["bare_frames"] = f.bare_frames / static_cast<double>(bare_us.size());
    state.counters["difference_p50_us"] = percentile_us(library_us, 0.5) - percentile_us(bare_us, 0.5);
}
BENCHMARK(BM_MarketOrderRoundTrip)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The client's own work for one market order, without waiting on the network or the
// simulator: encoding placeOrder, then reading everything TWS sent back for it (recorded
// from the simulator) until the order is Filled, through the same frame decoder, message
// decoders and session state that the connection uses.
void BM_ClientWorkPerOrder(benchmark::State& state) {
    std::string recorded;
    ServerFeatures features{kMaxServerVersion};
    Contract aapl;
    {
        Fixture f;
        f.bare_round_trip("BUY");
        f.bare_round_trip("SELL", &recorded);
        features = f.features;
        aapl = f.aapl;
    }
    std::vector<double> work_us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        SessionState session;
        session.set_client_id(2);
        std::string out = encode_frame(request::place_order(features, 1, aapl, market("SELL")));
        benchmark::DoNotOptimize(out);
        session.record_placed_order(2, 1, aapl, market("SELL"));
        FrameDecoder decoder;
        decoder.feed(recorded);
        std::string_view payload;
        while (decoder.next(payload) == FrameDecoder::Status::frame) {
            session.apply(msg::decode_message(payload, features));
        }
        benchmark::DoNotOptimize(session.messages_applied());
        work_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["work_p50_us"] = percentile_us(work_us, 0.5);
    FrameDecoder count;
    count.feed(recorded);
    std::string_view payload;
    int frames = 0;
    while (count.next(payload) == FrameDecoder::Status::frame) ++frames;
    state.counters["frames_per_order"] = frames;
}
BENCHMARK(BM_ClientWorkPerOrder)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
