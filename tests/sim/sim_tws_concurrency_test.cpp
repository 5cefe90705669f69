// The simulator in-process under concurrent use: API clients streaming and trading while other
// threads script prices and read state the way the control API's handlers do (Simulator::call).
// Run under ThreadSanitizer. (The HTTP layer itself is left out: the system's cpp-httplib is not
// built for ThreadSanitizer, so its own internals would be reported.)
#include <atomic>
#include <thread>

#include "simulator.h"
#include "sim_tws_support.h"

namespace tandrel::sim::tws {
namespace {

TEST(SimTwsConcurrency, ControlApiAndClientsWorkAtTheSameTime) {
    SimConfig cfg = default_config();
    cfg.port = 0;
    cfg.control_port = 0;
    cfg.tick_interval_ms = 5;
    finish_config(cfg);
    Simulator sim(cfg);
    sim.start();

    testing::ApiClient trader(sim.tws_port(), 1);
    testing::ApiClient watcher(sim.tws_port(), 2);
    watcher.raw.send_fields({"1", "11", "1", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "",
                             "0", "0", ""});

    std::atomic<int> control_failures{0};
    std::thread scripter([&] {
        for (int i = 0; i < 60; ++i) {
            const bool ok = sim.call([&] { return sim.engine().set_price("AAPL", 150.0 + i % 7, {}, {}, {}); });
            if (!ok) ++control_failures;
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 40; ++i) {
            const auto j = sim.call([&] {
                return i % 2 ? sim.engine().orders_json(std::nullopt) : sim.connections_json();
            });
            if (!j.is_array()) ++control_failures;
        }
    });
    const int first = trader.next_id;
    for (int i = 0; i < 20; ++i)
        trader.raw.send(testing::place_order_193(trader.next_id++, {.action = i % 2 ? "SELL" : "BUY"}));
    ASSERT_TRUE(trader.raw.wait_msg(3, {{1, std::to_string(first + 19)}, {2, "Filled"}}));
    EXPECT_TRUE(watcher.raw.wait_msg(1, {{2, "1"}, {3, "4"}}));
    scripter.join();
    reader.join();
    EXPECT_EQ(control_failures.load(), 0);

    const auto orders = sim.call([&] { return sim.engine().orders_json(1); });
    EXPECT_EQ(orders.size(), 20u);
    sim.stop();
}

TEST(SimTwsConcurrency, TheClockMovesOverTheCloseWhileAClientTrades) {
    SimConfig cfg = default_config();
    cfg.port = 0;
    cfg.control_port = 0;
    cfg.tick_interval_ms = 5;
    cfg.clock_start = "2026-12-21T15:59:59-05:00";
    finish_config(cfg);
    Simulator sim(cfg);
    sim.start();
    testing::ApiClient trader(sim.tws_port(), 1);

    std::thread mover([&] {
        for (int i = 0; i < 40; ++i) {
            sim.call([&] {
                Engine& e = sim.engine();
                if (i % 2) e.clock().set(*parse_clock_time("2026-12-21T15:59:59-05:00"));
                else e.clock().advance(std::chrono::seconds(2));
                e.sync_session();
                return 0;
            });
        }
        sim.call([&] {
            sim.engine().clock().set(*parse_clock_time("2026-12-22T10:00:00-05:00"));
            sim.engine().sync_session();
            return 0;
        });
    });
    const int first = trader.next_id;
    for (int i = 0; i < 20; ++i)
        trader.raw.send(testing::place_order_193(trader.next_id++, {.action = i % 2 ? "SELL" : "BUY", .tif = "DAY"}));
    mover.join();
    // Market orders placed after the close wait for the next open, which the last move reached.
    for (int id = first; id < first + 20; ++id)
        EXPECT_TRUE(trader.raw.wait_msg(3, {{1, std::to_string(id)}, {2, "Filled"}})) << id;
    sim.stop();
}

}  // namespace
}  // namespace tandrel::sim::tws
