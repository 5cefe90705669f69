// The simulator in-process under concurrent use: API clients streaming and trading while the
// control API scripts prices and reads state from its own threads. Run under ThreadSanitizer.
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
        httplib::Client h("127.0.0.1", sim.control_port());
        for (int i = 0; i < 60; ++i) {
            const std::string body = R"({"symbol": "AAPL", "last": )" + std::to_string(150 + i % 7) + "}";
            auto r = h.Post("/prices", body, "application/json");
            if (!r || r->status != 200) ++control_failures;
        }
    });
    std::thread reader([&] {
        httplib::Client h("127.0.0.1", sim.control_port());
        for (int i = 0; i < 40; ++i) {
            auto r = h.Get(i % 2 ? "/orders" : "/state");
            if (!r || r->status != 200) ++control_failures;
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

}  // namespace
}  // namespace tandrel::sim::tws
