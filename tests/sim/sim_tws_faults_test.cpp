// The simulator's control faults and scripted state: dropped and stalled connections, silenced
// feeds, account values and positions set from outside.
#include "sim_tws_support.h"

namespace tandrel::sim::tws::testing {
namespace {

Fields req_mkt_data(int req_id, const std::string& symbol) {
    return {"1", "11", std::to_string(req_id), "0", symbol, "STK", "", "0", "", "", "SMART", "", "USD", "", "",
            "0", "", "0", "0", ""};
}

TEST(SimTwsFaults, DropClosesOnlyThatClientsConnection) {
    SimTws sim;
    ApiClient a(sim.port(), 1);
    ApiClient b(sim.port(), 2);
    const Json dropped = sim.post("/faults/drop", {{"client_id", 1}});
    EXPECT_EQ(dropped["dropped"], 1);
    EXPECT_TRUE(a.raw.wait_closed());
    b.raw.send_fields({"49", "1"});
    EXPECT_TRUE(b.raw.wait_msg(49));
    EXPECT_EQ(sim.post("/faults/drop", {{"client_id", 42}})["dropped"], 0);
}

TEST(SimTwsFaults, StalledConnectionAnswersNothingUntilResumed) {
    SimTws sim;
    ApiClient a(sim.port(), 1);
    ApiClient b(sim.port(), 2);
    sim.post("/faults/stall", {{"client_id", 1}, {"enabled", true}});
    a.raw.send_fields({"49", "1"});
    EXPECT_FALSE(a.raw.wait_msg(49, {}, std::chrono::milliseconds(400)));
    b.raw.send_fields({"49", "1"});
    EXPECT_TRUE(b.raw.wait_msg(49));
    sim.post("/faults/stall", {{"client_id", 1}, {"enabled", false}});
    EXPECT_TRUE(a.raw.wait_msg(49));
}

TEST(SimTwsFaults, StallOfEverythingLeavesTheHandshakeUnanswered) {
    SimTws sim;
    sim.post("/faults/stall", {{"enabled", true}});
    RawClient c(sim.port());
    c.send_greeting("v100..193");
    EXPECT_FALSE(c.wait_for([](const Fields& f) { return f.size() == 2; }, std::chrono::milliseconds(400)));
    sim.del("/faults");
    EXPECT_TRUE(c.wait_for([](const Fields& f) { return f.size() == 2; }));
}

TEST(SimTwsFaults, NoTicksSilencesOneSymbolOrAll) {
    SimTws sim;
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_mkt_data(1, "AAPL"));
    c.raw.send_fields(req_mkt_data(2, "MSFT"));
    ASSERT_TRUE(c.raw.wait_msg(1, {{2, "2"}, {3, "4"}}));
    sim.post("/faults/no-ticks", {{"symbol", "AAPL"}, {"enabled", true}});
    c.raw.forget();
    sim.post("/market/advance", {{"steps", 2}});
    ASSERT_TRUE(c.raw.wait_msg(1, {{2, "2"}, {3, "4"}}));
    c.raw.send_fields({"49", "1"});
    ASSERT_TRUE(c.raw.wait_msg(49));
    for (const auto& f : c.raw.all(1)) EXPECT_NE(f[2], "1");
    sim.post("/faults/no-ticks", {{"enabled", true}});
    c.raw.forget();
    sim.post("/market/advance", {{"steps", 2}});
    c.raw.send_fields({"49", "1"});
    ASSERT_TRUE(c.raw.wait_msg(49));
    EXPECT_TRUE(c.raw.all(1).empty());
    EXPECT_EQ(sim.get("/faults")["no_ticks"], true);
    sim.del("/faults");
    EXPECT_EQ(sim.get("/faults")["no_ticks"], false);
}

TEST(SimTwsFaults, AccountValuesAndPositionsSetFromOutsideReachSubscribers) {
    SimTws sim({"--settings", R"({"account_update_interval_ms": 0})"});
    ApiClient c(sim.port(), 1);
    c.raw.send_fields({"61", "1"});
    ASSERT_TRUE(c.raw.wait_msg(62));
    c.raw.send_fields({"6", "2", "1", ""});
    ASSERT_TRUE(c.raw.wait_msg(54));
    sim.post("/positions", {{"symbol", "QQQ"}, {"quantity", 7}, {"avg_cost", 400.0}});
    auto pos = c.raw.wait_msg(61, {{4, "QQQ"}});
    ASSERT_TRUE(pos);
    EXPECT_EQ((*pos)[14], "7");
    EXPECT_EQ((*pos)[15], "400");
    ASSERT_TRUE(c.raw.wait_msg(7, {{3, "QQQ"}}));

    sim.post("/account", {{"cash", 2500.5}, {"values", {{"BuyingPower", "1234.56"}}}});
    ASSERT_TRUE(c.raw.wait_msg(6, {{2, "TotalCashValue"}, {3, "2500.50"}}));
    ASSERT_TRUE(c.raw.wait_msg(6, {{2, "BuyingPower"}, {3, "1234.56"}}));
    c.raw.send_fields({"62", "1", "4", "All", "BuyingPower"});
    auto row = c.raw.wait_msg(63, {{2, "4"}, {4, "BuyingPower"}});
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[5], "1234.56");

    EXPECT_EQ(sim.post("/positions", {{"symbol", "NOSUCH"}, {"quantity", 1}}, 400)["ok"], false);
    EXPECT_EQ(sim.post("/account", {{"account", "U999"}, {"cash", 1}}, 400)["ok"], false);
    EXPECT_EQ(sim.post("/prices", {{"symbol", "AAPL"}, {"last", -3}}, 400)["ok"], false);
    EXPECT_EQ(sim.post("/prices", {{"symbol", "NOSUCH"}, {"last", 3}}, 404)["ok"], false);
}

TEST(SimTwsFaults, MalformedControlBodiesAreRefused) {
    SimTws sim;
    httplib::Client h("127.0.0.1", sim.control_port());
    auto res = h.Post("/prices", "{not json", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    res = h.Post("/faults/partial", R"({"ratio": 7})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    res = h.Post("/faults/fill-delay", R"({"ms": "soon"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(sim.get("/health")["ok"], true);
}

TEST(SimTwsFaults, SimulatorSurvivesGarbageOnTheSocket) {
    SimTws sim;
    {
        RawClient c(sim.port());
        // A length far beyond the cap: the stream cannot be trusted and is closed.
        c.send_raw(std::string("API\0", 4) + std::string("\x7f\xff\xff\xff", 4));
        EXPECT_TRUE(c.wait_closed());
    }
    {
        RawClient c(sim.port());
        c.send_greeting("v100..193");
        c.send_raw(std::string("\0\0\0", 3));  // then hang up mid-frame
    }
    ApiClient ok(sim.port(), 1);
    ok.raw.send_fields({"49", "1"});
    EXPECT_TRUE(ok.raw.wait_msg(49));
}

}  // namespace
}  // namespace tandrel::sim::tws::testing
