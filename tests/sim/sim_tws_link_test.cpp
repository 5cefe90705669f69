// The harsh side of the simulator: TWS's link to IB dropping and coming back (1100 / 1101 /
// 1102), the socket port reset (1300), message and historical data pacing (100, 162), batched
// account updates, cash-quantity stock orders refused (10244), and executions and completed
// orders asked for again after a reconnect; options and futures held beside stocks.
#include <fstream>

#include "sim_tws_support.h"

namespace tandrel::sim::tws::testing {
namespace {

using namespace std::chrono_literals;

Fields req_mkt_data(int req_id, const std::string& symbol) {
    return {"1", "11", std::to_string(req_id), "0", symbol, "STK", "", "0", "", "", "SMART", "", "USD", "", "",
            "0", "", "0", "0", ""};
}

Fields req_history(int req_id, const std::string& symbol, const std::string& duration, const std::string& bar,
                   const std::string& what = "TRADES") {
    return {"20", std::to_string(req_id), "0", symbol, "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0",
            "", bar, duration, "1", what, "1", "0", ""};
}

Fields req_executions(int req_id, int filter_client = 0) {
    return {"7", "3", std::to_string(req_id), std::to_string(filter_client), "", "", "", "", "", ""};
}

// Error messages (id 4) with this code; [2] is the request id, [4] the text.
std::vector<Fields> errors_with(const RawClient& c, int code) {
    std::vector<Fields> out;
    for (const auto& f : c.all(4))
        if (f.size() > 4 && f[3] == std::to_string(code)) out.push_back(f);
    return out;
}

// A round trip through the connection (reqManagedAccts): everything sent before it has been
// answered.
void sync(RawClient& c) {
    c.send_fields({"17", "1"});
    ASSERT_TRUE(c.wait_msg(15));
}

// --- TWS's link to IB's servers

struct LinkCase {
    const char* name;
    Json restore;            // body of the second POST /faults/ib-link
    int code;                // what the connections are told then
    const char* text;
    bool ticks_after;        // does the market data subscription still stream?
};

TEST(SimTwsLink, LinkLossHoldsOrdersAndMarketDataAndTheRestoreSaysWhatWasKept) {
    const LinkCase cases[] = {
        {"restored, data kept", {{"state", "restored"}, {"data_lost", false}}, 1102,
         "Connectivity between IB and TWS has been restored- data maintained.", true},
        {"restored, data lost", {{"state", "restored"}, {"data_lost", true}}, 1101,
         "Connectivity between IB and TWS has been restored- data lost.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimTws sim;
        ApiClient a(sim.port(), 1);
        ApiClient b(sim.port(), 2);
        a.raw.send_fields(req_mkt_data(7, "AAPL"));
        ASSERT_TRUE(a.raw.wait_msg(1, {{2, "7"}}));
        const int resting = a.next_id, held = a.next_id + 1;
        a.raw.send(place_order_193(resting, {.action = "SELL", .type = "LMT", .lmt = "190.50"}));
        ASSERT_TRUE(a.raw.wait_msg(3, {{1, std::to_string(resting)}, {2, "Submitted"}}));

        sim.post("/faults/ib-link", {{"state", "lost"}});
        for (ApiClient* client : {&a, &b}) {
            const auto lost = client->raw.wait_msg(4, {{3, "1100"}});
            ASSERT_TRUE(lost);
            EXPECT_EQ((*lost)[2], "-1");
            EXPECT_EQ((*lost)[4], "Connectivity between IB and Trader Workstation has been lost.");
        }
        EXPECT_EQ(sim.get("/faults")["ib_link"], "lost");
        // The socket stays up, but no tick arrives and a new order is not transmitted. The
        // resting order fills at the exchange; its report waits.
        a.raw.forget();
        sim.post("/prices", {{"symbol", "AAPL"}, {"last", 191.0}});
        a.raw.send(place_order_193(held, {.quantity = "2"}));
        sync(a.raw);
        EXPECT_TRUE(a.raw.all(1).empty());
        EXPECT_TRUE(a.raw.all(5).empty());
        EXPECT_TRUE(a.raw.all(11).empty());
        EXPECT_EQ(sim.get("/orders").size(), 1u);
        EXPECT_EQ(sim.get("/executions").size(), 1u);

        sim.post("/faults/ib-link", c.restore);
        const auto back = a.raw.wait_msg(4, {{3, std::to_string(c.code)}});
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)[4], c.text);
        ASSERT_TRUE(b.raw.wait_msg(4, {{3, std::to_string(c.code)}}));
        // The exchange's reports arrive, then what TWS held goes out.
        ASSERT_TRUE(a.raw.wait_msg(3, {{1, std::to_string(resting)}, {2, "Filled"}}));
        ASSERT_TRUE(a.raw.wait_msg(3, {{1, std::to_string(held)}, {2, "Filled"}}));
        a.raw.forget();
        sim.post("/prices", {{"symbol", "AAPL"}, {"last", 192.0}});
        sync(a.raw);
        EXPECT_EQ(!a.raw.all(1).empty(), c.ticks_after);
    }
}

TEST(SimTwsLink, OrdersHeldForAClientThatLeftGoOutWhenTheLinkIsBack) {
    SimTws sim;
    int order_id = 0;
    {
        ApiClient a(sim.port(), 1);
        order_id = a.next_id;
        sim.post("/faults/ib-link", {{"state", "lost"}});
        ASSERT_TRUE(a.raw.wait_msg(4, {{3, "1100"}}));
        a.raw.send(place_order_193(order_id, {.quantity = "3", .order_ref = "kept"}));
        sync(a.raw);
    }  // the client leaves while TWS holds its order
    sim.post("/faults/ib-link", {{"state", "restored"}});
    const Json orders = sim.get("/orders");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["outcome"], "accepted");
    EXPECT_EQ(orders[0]["order"]["orderRef"], "kept");
    const Json executions = sim.get("/executions");
    ASSERT_EQ(executions.size(), 1u);
    EXPECT_EQ(executions[0]["order_id"], order_id);
    // The client that comes back learns of it by asking.
    ApiClient again(sim.port(), 1);
    again.raw.send_fields(req_executions(5));
    ASSERT_TRUE(again.raw.wait_msg(55, {{2, "5"}}));
    EXPECT_EQ(again.raw.all(11).size(), 1u);
}

TEST(SimTwsLink, PortResetTellsEveryConnectionTheNewPortAndClosesIt) {
    struct PortCase {
        const char* name;
        Json body;
        bool moves;
    };
    const PortCase cases[] = {{"same port", Json::object(), false}, {"a new port", {{"port", 0}}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimTws sim;
        ApiClient a(sim.port(), 1);
        const Json answer = sim.post("/faults/port-reset", c.body);
        const int now = answer["tws_port"].get<int>();
        EXPECT_EQ(now != sim.port(), c.moves);
        const auto notice = a.raw.wait_msg(4, {{3, "1300"}});
        ASSERT_TRUE(notice);
        EXPECT_EQ((*notice)[4], "TWS socket port has been reset and this connection is being dropped. Please "
                                "reconnect on the new port - " +
                                    std::to_string(now));
        EXPECT_TRUE(a.raw.wait_closed());
        EXPECT_EQ(sim.get("/health")["tws_port"], now);
        ApiClient again(now, 1);  // the client id is free again, on the port named
        EXPECT_GT(again.next_id, 0);
    }
}

// --- pacing

TEST(SimTwsLink, MoreMessagesPerSecondThanAllowedDrawError100) {
    struct RateCase {
        const char* name;
        Json settings;
        int burst;
        const char* text;  // nullptr: no error 100
    };
    const RateCase cases[] = {
        {"at the limit", Json::object(), 49, nullptr},  // the round trip after it is the 50th
        {"over IB's 50", Json::object(), 60, "Max rate of messages per second has been exceeded:max=50 rec=51 (1)"},
        {"a lower limit", {{"pacing", {{"max_messages_per_second", 10}}}}, 20,
         "Max rate of messages per second has been exceeded:max=10 rec=11 (1)"},
        {"pacing off", {{"pacing", {{"enabled", false}}}}, 200, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimTws sim;
        sim.post("/settings", c.settings);
        RawClient raw(sim.port());
        connect_api(raw, 1);
        ASSERT_TRUE(raw.wait_msg(9));
        std::string burst;
        for (int i = 0; i < c.burst; ++i) burst += wire::FieldWriter().add_int(49).add_int(1).frame();
        raw.send_raw(burst);
        sync(raw);
        const auto warnings = errors_with(raw, 100);
        if (!c.text) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);  // once per second of violation
        EXPECT_EQ(warnings[0][2], "-1");
        EXPECT_EQ(warnings[0][4], c.text);
        // Messages over the limit are still answered.
        EXPECT_EQ(raw.all(49).size(), static_cast<std::size_t>(c.burst));
    }
}

TEST(SimTwsLink, ARateViolationThatGoesOnEndsTheConnection) {
    SimTws sim({"--settings", R"({"pacing": {"max_messages_per_second": 5, "disconnect_after_seconds": 1}})"});
    RawClient raw(sim.port());
    connect_api(raw, 1);
    ASSERT_TRUE(raw.wait_msg(9));
    std::string burst;
    for (int i = 0; i < 10; ++i) burst += wire::FieldWriter().add_int(49).add_int(1).frame();
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 5s) {
        try {
            raw.send_raw(burst);
        } catch (const std::runtime_error&) {
            break;
        }
        closed = raw.wait_closed(100ms);
    }
    EXPECT_TRUE(closed || raw.wait_closed(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_GE(errors_with(raw, 100).size(), 1u);
    ApiClient again(sim.port(), 1);  // a fresh connection starts with a clean count
    EXPECT_GT(again.next_id, 0);
}

TEST(SimTwsLink, HistoricalRequestsArePacedByIbsRules) {
    struct Request {
        std::string duration, bar, what;
    };
    struct HistoryCase {
        const char* name;
        Json settings;
        std::vector<Request> requests;
        std::vector<bool> paced;  // per request: answered with 162 "Pacing violation"
    };
    const Request a{"1800 S", "30 secs", "TRADES"}, b{"3600 S", "30 secs", "TRADES"}, c{"7200 S", "30 secs", "TRADES"},
        d{"1 D", "30 secs", "TRADES"}, e{"2 D", "30 secs", "TRADES"}, f{"3 D", "30 secs", "TRADES"};
    const HistoryCase cases[] = {
        {"an identical request within 15 s", Json::object(), {a, a}, {false, true}},
        {"six requests for one contract within 2 s", Json::object(), {a, b, c, d, e, f}, {false, false, false, false, false, true}},
        {"other data of the contract counts apart", Json::object(), {a, b, c, d, e, {"3 D", "30 secs", "MIDPOINT"}},
         {false, false, false, false, false, false}},
        {"more than the window allows", {{"pacing", {{"history", {{"max_requests", 3}}}}}}, {a, b, c, d},
         {false, false, false, true}},
        {"BID_ASK counts twice", {{"pacing", {{"history", {{"max_requests", 3}}}}}},
         {{"1800 S", "30 secs", "BID_ASK"}, b, c}, {false, false, true}},
        {"bars over 30 seconds are not paced", Json::object(), {{"1 D", "1 min", "TRADES"}, {"1 D", "1 min", "TRADES"}},
         {false, false}},
        {"pacing of history off", {{"pacing", {{"history", {{"enabled", false}}}}}}, {a, a}, {false, false}},
    };
    for (const auto& hc : cases) {
        SCOPED_TRACE(hc.name);
        SimTws sim;
        sim.post("/settings", hc.settings);
        ApiClient cl(sim.port(), 1);
        for (std::size_t i = 0; i < hc.requests.size(); ++i) {
            const auto& r = hc.requests[i];
            const int req_id = 100 + static_cast<int>(i);
            cl.raw.send_fields(req_history(req_id, "AAPL", r.duration, r.bar, r.what));
            const auto answer = cl.raw.wait_for([&](const Fields& m) {
                return m.size() > 2 && ((m[0] == "17" && m[1] == std::to_string(req_id)) ||
                                        (m[0] == "4" && m[2] == std::to_string(req_id)));
            });
            ASSERT_TRUE(answer) << "request " << i;
            const bool paced = (*answer)[0] == "4";
            EXPECT_EQ(paced, hc.paced[i]) << "request " << i;
            if (paced) {
                EXPECT_EQ((*answer)[3], "162");
                EXPECT_EQ((*answer)[4], "Historical Market Data Service error message:Pacing violation");
            }
        }
    }
}

// --- account updates batched as TWS batches them

TEST(SimTwsLink, AccountUpdatesAreBatchedWhilePositionsComeAtOnce) {
    struct BatchCase {
        const char* name;
        int interval_ms;
        bool flush;              // POST /account/flush-updates right after the fill
        bool portfolio_at_once;  // updatePortfolio / summary rows within the first moments
    };
    const BatchCase cases[] = {
        {"no batching", 0, false, true},
        {"a long interval", 600000, false, false},
        {"a long interval, flushed", 600000, true, true},
        {"a short interval", 1500, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimTws sim;
        sim.post("/settings", {{"account_update_interval_ms", c.interval_ms}});
        ApiClient cl(sim.port(), 1);
        cl.raw.send_fields({"61", "1"});
        ASSERT_TRUE(cl.raw.wait_msg(62));
        cl.raw.send_fields({"6", "2", "1", ""});
        ASSERT_TRUE(cl.raw.wait_msg(54));
        cl.raw.send_fields({"62", "1", "5", "All", "NetLiquidation"});
        ASSERT_TRUE(cl.raw.wait_msg(64));
        cl.raw.forget();

        cl.raw.send(place_order_193(cl.next_id, {.symbol = "MSFT", .quantity = "3"}));
        ASSERT_TRUE(cl.raw.wait_msg(3, {{2, "Filled"}}));
        const auto position = cl.raw.wait_msg(61, {{4, "MSFT"}});  // reqPositions: at once
        ASSERT_TRUE(position);
        EXPECT_EQ(num((*position)[position->size() - 2]), 3);
        if (c.flush) sim.post("/account/flush-updates", Json::object());
        const auto line = cl.raw.wait_msg(7, {{3, "MSFT"}}, c.portfolio_at_once ? 10s : 500ms);
        EXPECT_EQ(line.has_value(), c.portfolio_at_once);
        if (!c.portfolio_at_once && c.interval_ms < 10000) {
            // The batch goes out once the interval has passed: the line, the values, the rows.
            ASSERT_TRUE(cl.raw.wait_msg(7, {{3, "MSFT"}}));
        }
        if (c.portfolio_at_once || c.interval_ms < 10000) {
            EXPECT_TRUE(cl.raw.wait_msg(6, {{2, "NetLiquidation"}}));
            EXPECT_TRUE(cl.raw.wait_msg(63, {{4, "NetLiquidation"}}));
        }
    }
}

// --- cash-quantity stock orders

TEST(SimTwsLink, CashQuantityStockOrdersFollowTheSetting) {
    struct CashCase {
        const char* name;
        std::vector<std::string> args;
        Json settings;
        bool accepted;
    };
    const CashCase cases[] = {
        {"IB's rule for the API", {}, Json::object(), false},
        {"accepted from the command line", {"--settings", R"({"cash_qty_stock_orders": true})"}, Json::object(), true},
        {"accepted through the control API", {}, {{"cash_qty_stock_orders", true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimTws sim(c.args);
        sim.post("/settings", c.settings);
        EXPECT_EQ(sim.get("/settings")["cash_qty_stock_orders"], c.accepted);
        ApiClient cl(sim.port(), 1);
        cl.raw.send(place_order_193(cl.next_id, {.quantity = "0", .tif = "DAY", .cash_qty = "60"}));
        const std::string id = std::to_string(cl.next_id);
        if (c.accepted) {
            EXPECT_TRUE(cl.raw.wait_msg(3, {{1, id}, {2, "Filled"}}));
            continue;
        }
        const auto refused = cl.raw.wait_msg(4, {{2, id}});
        ASSERT_TRUE(refused);
        EXPECT_EQ((*refused)[3], "10244");
        EXPECT_EQ((*refused)[4], "Cash Quantity cannot be used for this order");
        EXPECT_TRUE(cl.raw.wait_msg(3, {{1, id}, {2, "Cancelled"}}));
        EXPECT_TRUE(sim.get("/executions").empty());
        EXPECT_EQ(sim.get("/orders")[0]["outcome"], "rejected: Cash Quantity cannot be used for this order");
    }
}

// --- executions and completed orders after a reconnect

// completedOrder at 193: the contract (fields 1-11), action 12, totalQuantity 13, orderType 14,
// orderRef 22, permId 23, status 72, filledQuantity 82, completedTime 89, completedStatus 90.
constexpr std::size_t kCompletedFields = 98;

TEST(SimTwsLink, ExecutionsAndCompletedOrdersAreToldAgainAfterAReconnect) {
    SimTws sim({"--settings", R"({"master_client_id": 9})"});
    int filled_id = 0, cancelled_id = 0;
    {
        ApiClient first(sim.port(), 1);
        filled_id = first.next_id;
        cancelled_id = first.next_id + 1;
        first.raw.send(place_order_193(filled_id, {.symbol = "MSFT", .quantity = "4", .order_ref = "sig-101"}));
        ASSERT_TRUE(first.raw.wait_msg(3, {{1, std::to_string(filled_id)}, {2, "Filled"}}));
        // The orderRef the client set comes back in openOrder.
        const auto open = first.raw.all(5);
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(open.front()[1], std::to_string(filled_id));
        EXPECT_EQ(open.front()[23], "sig-101");
        first.raw.send(place_order_193(cancelled_id,
                                       {.quantity = "1", .type = "LMT", .lmt = "1.00", .order_ref = "sig-102"}));
        ASSERT_TRUE(first.raw.wait_msg(3, {{1, std::to_string(cancelled_id)}, {2, "Submitted"}}));
        first.raw.send_fields({"4", std::to_string(cancelled_id), "", "", ""});
        ASSERT_TRUE(first.raw.wait_msg(3, {{1, std::to_string(cancelled_id)}, {2, "Cancelled"}}));
    }
    const long long perm_id = sim.get("/orders")[0]["state"]["perm_id"].get<long long>();

    struct ReaderCase {
        const char* name;
        int client_id;
        int filter_client;
        std::size_t executions;
    };
    const ReaderCase readers[] = {
        {"the same client id, reconnected", 1, 0, 1},
        {"another client", 2, 0, 0},
        {"the master client", 9, 0, 1},
        {"the master client, filtered to another client", 9, 3, 0},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ApiClient> c;
        while (!c && std::chrono::steady_clock::now() - start < 10s) {
            try {
                c = std::make_unique<ApiClient>(sim.port(), r.client_id);
            } catch (const std::runtime_error&) {  // the old connection may still hold the id
            }
        }
        ASSERT_TRUE(c);
        c->raw.send_fields(req_executions(77, r.filter_client));
        ASSERT_TRUE(c->raw.wait_msg(55, {{2, "77"}}));
        const auto execs = c->raw.all(11);
        ASSERT_EQ(execs.size(), r.executions);
        if (r.executions) {
            EXPECT_EQ(execs[0][2], std::to_string(filled_id));
            EXPECT_EQ(execs[0][4], "MSFT");
            EXPECT_EQ(execs[0][26], "sig-101");  // orderRef
        }

        c->raw.send_fields({"99", "0"});
        ASSERT_TRUE(c->raw.wait_msg(102));
        const auto done = c->raw.all(101);
        ASSERT_EQ(done.size(), 2u);  // TWS lists the day's completed orders of every client
        for (const auto& f : done) ASSERT_EQ(f.size(), kCompletedFields);
        EXPECT_EQ(done[0][2], "MSFT");
        EXPECT_EQ(done[0][12], "BUY");
        EXPECT_EQ(num(done[0][13]), 4);
        EXPECT_EQ(done[0][22], "sig-101");
        EXPECT_EQ(done[0][72], "Filled");
        EXPECT_EQ(num(done[0][82]), 4);
        EXPECT_FALSE(done[0][89].empty());
        EXPECT_EQ(done[1][22], "sig-102");
        EXPECT_EQ(done[1][72], "Cancelled");
        EXPECT_EQ(num(done[1][82]), 0);
        EXPECT_EQ(done[0][23], std::to_string(perm_id));
    }
}

// --- options and futures beside stocks

TEST(SimTwsLink, OptionsAndFuturesAreHeldValuedAndTradedBesideTheStock) {
    const std::string config = ::testing::TempDir() + "sim_tws_derivatives.json";
    std::ofstream(config) << R"({
      "accounts": [{"id": "DU1234567", "cash": 100000.0}],
      "positions": [
        {"symbol": "AAPL", "quantity": 10, "avg_cost": 150.0},
        {"symbol": "AAPL", "sec_type": "OPT", "expiry": "20261218", "strike": 200, "right": "C",
         "quantity": 2, "avg_cost": 550.0, "price": 6.10},
        {"symbol": "ES", "sec_type": "FUT", "expiry": "20261218", "multiplier": 50, "con_id": 551601561,
         "quantity": 1, "avg_cost": 250000.0, "price": 5010.0}
      ]})";
    SimTws sim({"--config", config, "--settings", R"({"account_update_interval_ms": 0})"});
    ApiClient c(sim.port(), 1);

    struct Held {
        const char* name;
        std::string symbol, sec_type, expiry, right, multiplier;
        double strike, position, avg_cost, market_price, market_value;
    };
    const double aapl = sim.get("/market")[0]["last"].get<double>();
    const Held held[] = {
        {"the stock", "AAPL", "STK", "", "", "", 0, 10, 150.0, aapl, 10 * aapl},
        {"a call on it", "AAPL", "OPT", "20261218", "C", "100", 200, 2, 550.0, 6.10, 1220.0},
        {"a future", "ES", "FUT", "20261218", "", "50", 0, 1, 250000.0, 5010.0, 250500.0},
    };
    c.raw.send_fields({"61", "1"});
    ASSERT_TRUE(c.raw.wait_msg(62));
    c.raw.send_fields({"6", "2", "1", ""});
    ASSERT_TRUE(c.raw.wait_msg(54));
    // The first message with this id whose fields [a], [b] hold these values.
    const auto find = [&](int msg, std::size_t a, const std::string& va, std::size_t b,
                          const std::string& vb) -> std::optional<Fields> {
        for (const auto& f : c.raw.all(msg))
            if (f.size() > std::max(a, b) && f[a] == va && f[b] == vb) return f;
        return std::nullopt;
    };
    for (const auto& h : held) {
        SCOPED_TRACE(h.name);
        const auto pos = find(61, 4, h.symbol, 5, h.sec_type);
        ASSERT_TRUE(pos);
        EXPECT_EQ((*pos)[6], h.expiry);
        EXPECT_EQ(num((*pos)[7]), h.strike);
        EXPECT_EQ((*pos)[8], h.right);
        EXPECT_EQ((*pos)[9], h.multiplier);
        EXPECT_EQ(num((*pos)[14]), h.position);
        EXPECT_EQ(num((*pos)[15]), h.avg_cost);
        const auto line = find(7, 3, h.symbol, 4, h.sec_type);
        ASSERT_TRUE(line);
        EXPECT_NEAR(num((*line)[14]), h.market_price, 1e-9);
        EXPECT_NEAR(num((*line)[15]), h.market_value, 0.01);
        EXPECT_NEAR(num((*line)[17]), h.market_value - h.position * h.avg_cost, 0.01);
    }
    // The option adds its value, the future only its open P&L.
    const Json values = sim.get("/accounts")[0]["values"];
    EXPECT_NEAR(std::stod(values["NetLiquidation"].get<std::string>()), 100000.0 + 10 * aapl + 1220.0 + 500.0, 0.01);

    struct OrderCase {
        const char* name;
        OrderFields fields;
        bool known;
        double price;
        double held_after;
    };
    const OrderCase orders[] = {
        {"the call, by its terms",
         {.quantity = "1", .sec_type = "OPT", .expiry = "20261218", .strike = "200", .right = "C", .multiplier = "100"},
         true, 6.10, 3},
        {"a strike nobody holds", {.quantity = "1", .sec_type = "OPT", .expiry = "20261218", .strike = "210", .right = "C"},
         false, 0, 0},
        {"the future, by its month", {.symbol = "ES", .quantity = "1", .sec_type = "FUT", .expiry = "202612"}, true,
         5010.0, 2},
    };
    int id = c.next_id;
    for (const auto& o : orders) {
        SCOPED_TRACE(o.name);
        c.raw.send(place_order_193(id, o.fields));
        if (!o.known) {
            const auto refused = c.raw.wait_msg(4, {{2, std::to_string(id)}});
            ASSERT_TRUE(refused);
            EXPECT_EQ((*refused)[3], "200");
            ++id;
            continue;
        }
        const auto exec = c.raw.wait_msg(11, {{2, std::to_string(id)}});
        ASSERT_TRUE(exec);
        EXPECT_EQ((*exec)[5], o.fields.sec_type);
        EXPECT_EQ(num((*exec)[20]), o.price);
        ASSERT_TRUE(c.raw.wait_msg(3, {{1, std::to_string(id)}, {2, "Filled"}}));
        const auto pos = c.raw.wait_msg(61, {{4, o.fields.symbol}, {5, o.fields.sec_type}});
        ASSERT_TRUE(pos);
        EXPECT_EQ(num((*pos)[14]), o.held_after);  // one more of what was held
        ++id;
    }
    // The call cost its price times 100 and a commission; the future moved no cash at all (its
    // commission waits in its average cost until it closes).
    const Json after = sim.get("/accounts")[0];
    EXPECT_NEAR(after["cash"].get<double>(), 100000.0 - 610.0 - 1.0, 0.01);
}

}  // namespace
}  // namespace tandrel::sim::tws::testing
