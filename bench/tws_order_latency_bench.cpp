// A market order placed on the TWS simulator (no fill delay) until it is seen filled.
// BM_MarketOrderRoundTrip times the round trip through tws::Connection and, alternately,
// through a bare socket client that sends pre-encoded bytes and only looks for the Filled
// status (both subscribed to the same account streams, so the simulator sends both the same
// traffic). The ratios to the bare client are printed for all samples and, apart, for the
// round trips that come first after the 30 ms pause of each iteration and for those that follow
// at once. BM_ClientWorkPerOrder times the library's own work on that path alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "bench_sim.h"
#include "tws/blocking_requests.h"
#include "tws/connection.h"
#include "tws/messages.h"
#include "tws/session_sink.h"
#include "tws/session_state.h"
#include "tws/requests.h"
#include "tws/wire.h"

using namespace tandrel::tws;
using tandrel::bench::BareClient;
using tandrel::bench::Clock;
using tandrel::bench::Simulator;

namespace {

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
        const auto details = request_contract_details(conn, Contract::stock("AAPL"), std::chrono::seconds(10));
        aapl = details.items.empty() ? Contract::stock("AAPL") : details.items[0].contract;
        features = ServerFeatures(conn.server_version());
    }

    // Round trip through the library: placeOrder until its orderStatus says Filled.
    double library_frames = 0, bare_frames = 0;
    std::vector<double> library_first_us, library_send_us, bare_first_us, bare_send_us;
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
        bare_send_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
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
    state.counters["bare_send_p50_us"] = percentile_us(f.bare_send_us, 0.5);
    state.counters["library_frames"] = f.library_frames / static_cast<double>(library_us.size());
    state.counters["bare_frames"] = f.bare_frames / static_cast<double>(bare_us.size());
    state.counters["difference_p50_us"] = percentile_us(library_us, 0.5) - percentile_us(bare_us, 0.5);
    const double p50 = percentile_us(library_us, 0.5) / percentile_us(bare_us, 0.5);
    const double p90 = percentile_us(library_us, 0.9) / percentile_us(bare_us, 0.9);
    state.counters["p50_vs_bare"] = p50;
    state.counters["p90_vs_bare"] = p90;
    // The first round trip of an iteration meets a machine and a simulator idle for 30 ms and
    // takes about twice as long as the second: the samples fall in two clusters, and the median
    // of them all lies between the two, where it moves with every change in the load. Each
    // client's first and second round trips are therefore compared with the other's alike.
    std::vector<double> library_after_idle, library_back_to_back, bare_after_idle, bare_back_to_back;
    for (std::size_t k = 0; k < library_us.size() && k < bare_us.size(); ++k) {
        (k % 2 == 0 ? library_after_idle : library_back_to_back).push_back(library_us[k]);
        (k % 2 == 0 ? bare_back_to_back : bare_after_idle).push_back(bare_us[k]);
    }
    const auto report = [&](const char* name, const char* key, const std::vector<double>& library,
                            const std::vector<double>& bare) {
        const double m = percentile_us(library, 0.5) / percentile_us(bare, 0.5);
        const double t = percentile_us(library, 0.9) / percentile_us(bare, 0.9);
        state.counters[std::string(key) + "_p50_vs_bare"] = m;
        state.counters[std::string(key) + "_p90_vs_bare"] = t;
        std::printf("order until Filled against the bare socket, %-12s median %.2fx, p90 %.2fx (target <= 1.10x): %s"
                    "   [library %.0f / %.0f us, bare %.0f / %.0f us]\n",
                    name, m, t, m <= 1.10 && t <= 1.10 ? "met" : "NOT met", percentile_us(library, 0.5),
                    percentile_us(library, 0.9), percentile_us(bare, 0.5), percentile_us(bare, 0.9));
    };
    std::printf("order until Filled against the bare socket, all samples  median %.2fx, p90 %.2fx\n", p50, p90);
    report("after idle", "after_idle", library_after_idle, bare_after_idle);
    report("back to back", "back_to_back", library_back_to_back, bare_back_to_back);
}
BENCHMARK(BM_MarketOrderRoundTrip)->Iterations(600)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
        ApplyToSession sink(session);
        FrameDecoder decoder;
        decoder.feed(recorded);
        std::string_view payload;
        while (decoder.next(payload) == FrameDecoder::Status::frame) msg::decode_frame(payload, features, sink);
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
