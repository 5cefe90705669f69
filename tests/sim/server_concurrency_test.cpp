// Many clients at once against the in-process server: one lock keeps the state whole.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "server/sim_server.h"

#if defined(__SANITIZE_THREAD__)
// The HTTP library is a prebuilt, uninstrumented build: ThreadSanitizer sees the memcpy and
// memcmp it calls but not its synchronisation. Its own calls are left out; the simulator's code
// (the handlers and the state) stays checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace tandrel::sim {
namespace {

TEST(SimServerConcurrency, ParallelClientsKeepCountsExact) {
    ServerOptions options;
    options.port = 0;
    SimServer server(options);
    const int port = server.start();

    constexpr int kThreads = 8;
    constexpr int kSignalsPerThread = 25;
    // One client per thread, each with its own signals; marks and notices race on the state.
    server.with_state([&](State& state) {
        for (int t = 0; t < kThreads; ++t) {
            const std::string token = "M" + std::to_string(t);
            state.add_client(token).telegram_chat_id = "chat" + std::to_string(t);
            for (int i = 1; i <= kSignalsPerThread; ++i)
                state.add_signal(token, Json{{"id", i}, {"action", "BUY"}}, server.clock().now(), false);
        }

    });

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", port);
            const std::string token = "M" + std::to_string(t);
            for (int i = 1; i <= kSignalsPerThread; ++i) {
                auto mark = client.Post("/api/mark_signal_processed/" + token, dump(Json{{"signal_id", i}}),
                                        "application/json");
                Json notice{{"token", token}, {"message", "m"}, {"notification_type", "market_lateral"},
                            {"suppress_if_recent", true}, {"suppress_minutes", 60}};
                auto notify = client.Post("/api/notify_client", dump(notice), "application/json");
                auto pending = client.Get("/api/get_pending_signals/" + token);
                if (!mark || mark->status != 200 || !notify || notify->status != 200 || !pending ||
                    pending->status != 200)
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);

    server.with_state([&](State& state) {
        EXPECT_EQ(state.requests.next_index(), kThreads * kSignalsPerThread * 3);
        for (int t = 0; t < kThreads; ++t) {
            const std::string token = "M" + std::to_string(t);
            EXPECT_EQ(state.marks[token].size(), static_cast<std::size_t>(kSignalsPerThread));
            auto who = state.resolve(token);
            ASSERT_TRUE(who);
            EXPECT_TRUE(state.offered(*who, server.clock().now(), false).empty());
        }
        // Exactly one market_lateral notice per client went out; the rest were suppressed.
        EXPECT_EQ(state.telegram.next_index(), kThreads);

    });
    server.stop();
}

}  // namespace
}  // namespace tandrel::sim
