// Connection against a scripted TWS on a loopback socket: connect, faults and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "fake_tws.h"
#include "platform/clock.h"
#include "tws/connection.h"

using namespace tandrel;
using namespace tandrel::tws;
using namespace tandrel::tws::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 5s;

std::string connect_error(FakeTws& fake, platform::Duration timeout = kTimeout, int client_id = 1) {
    Connection c;
    try {
        c.connect("127.0.0.1", fake.port(), client_id, timeout);
    } catch (const ConnectError& e) {
        EXPECT_FALSE(c.is_connected());
        return e.what();
    }
    return "";
}

// Runs f on a thread of its own while this thread moves the manual clock forward, so waits on
// the clock end without real sleeping.
template <typename F>
auto drive_with_manual_clock(platform::ManualClock& clock, F f) {
    auto result = std::async(std::launch::async, std::move(f));
    while (result.wait_for(2ms) != std::future_status::ready) clock.advance(250ms);
    return result.get();
}

TEST(Connect, SyncsTheStateTwsStreamsAtConnect) {
    FakeTws::Script script;
    script.sync_frames = {
        {"61", "3", "DU111111", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL", "NMS", "10", "150.5"},
        {"6", "2", "NetLiquidation", "100000", "USD", "DU111111"},
        {"7", "8", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL", "NMS", "10",
         "151", "1510", "150.5", "5", "0", "DU111111"},
    };
    FakeTws fake(script);
    Connection c;
    c.connect("127.0.0.1", fake.port(), 7, kTimeout);
    EXPECT_TRUE(c.is_connected());
    EXPECT_TRUE(c.initial_sync_complete());
    EXPECT_EQ(c.server_version(), 193);
    EXPECT_EQ(c.connection_time(), "20261218 10:00:00 UTC");
    EXPECT_EQ(c.managed_accounts(), std::vector<std::string>{"DU111111"});
    EXPECT_EQ(c.account(), "DU111111");
    ASSERT_EQ(c.positions().size(), 1u);
    EXPECT_EQ(c.positions()[0].position, 10.0);
    ASSERT_EQ(c.portfolio().size(), 1u);
    EXPECT_EQ(c.portfolio()[0].marketPrice, 151.0);
    ASSERT_EQ(c.account_values().size(), 1u);
    EXPECT_EQ(c.next_order_id(), 1001);  // 1000 went to the executions request of the sync
    EXPECT_EQ(c.next_order_id(), 1002);

    // what the client asked for, in order: positions, open orders, account updates, executions
    // (the fake records the last of them on its own thread, maybe after connect returned)
    ASSERT_TRUE(fake.wait_received(4));
    const auto got = fake.received();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0][0], "61");
    EXPECT_EQ(got[1][0], "5");
    EXPECT_EQ(got[2], (FakeTws::Fields{"6", "2", "1", "DU111111"}));
    EXPECT_EQ(got[3][0], "7");
    c.disconnect();
    EXPECT_FALSE(c.is_connected());
}

TEST(Connect, FailsClearly) {
    struct Case {
        std::string name;
        FakeTws::Script script;
        std::string message_part;
    };
    FakeTws::Script old_server;
    old_server.server_version = 151;
    FakeTws::Script too_new;
    too_new.server_version = 201;
    FakeTws::Script id_in_use;
    id_in_use.start_api_answer = {{"4", "2", "-1", "326", "Unable to connect as the client id is already in use. Retry with a unique client id.", ""}};
    id_in_use.close_after_start_api_answer = true;
    FakeTws::Script closes_after_start;
    closes_after_start.start_api_answer = {{"4", "2", "-1", "2104", "farm ok", ""}};
    closes_after_start.close_after_start_api_answer = true;
    const std::vector<Case> cases = {
        {"old server version", old_server, "server version 151, older than 163"},
        {"version above the range", too_new, "chose API server version 201"},
        {"client id in use", id_in_use, "client id 1 is already in use"},
        {"closed after startApi", closes_after_start, "closed the connection after startApi"},
    };
    for (const auto& c : cases) {
        FakeTws fake(c.script);
        const std::string error = connect_error(fake);
        EXPECT_NE(error.find(c.message_part), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Connect, RefusedPortFailsAtOnce) {
    int port = 0;
    {
        FakeTws probe;  // take a free port, then let it go
        port = probe.port();
    }
    Connection c;
    try {
        c.connect("127.0.0.1", port, 1, kTimeout);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const ConnectError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot connect to 127.0.0.1:"), std::string::npos) << e.what();
    }
}

TEST(Connect, UnansweredHandshakeFailsAtItsTimeout) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    FakeTws::Script silent;
    silent.answer_handshake = false;
    FakeTws fake(silent);
    const auto start = clock.now_steady();
    const std::string error =
        drive_with_manual_clock(clock, [&] { return connect_error(fake, 10s); });
    EXPECT_NE(error.find("no answer to the API handshake"), std::string::npos) << error;
    EXPECT_GE(clock.now_steady() - start, 10s);
}

TEST(Connect, UnansweredStartApiFailsAtItsTimeout) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    FakeTws::Script silent;
    silent.answer_start_api = false;
    FakeTws fake(silent);
    const std::string error = drive_with_manual_clock(clock, [&] { return connect_error(fake, 3s); });
    EXPECT_NE(error.find("did not send the managed accounts"), std::string::npos) << error;
}

// A shutdown request ends connect in whichever wait it is: the handshake, startApi's answer or
// the initial sync. The clock stands still, so only the request can end the call.
TEST(Connect, AStopRequestEndsEveryWaitOfTheConnectAtOnce) {
    struct Case {
        const char* phase;
        FakeTws::Script script;
    };
    std::vector<Case> cases(3);
    cases[0].phase = "handshake";
    cases[0].script.answer_handshake = false;
    cases[1].phase = "startApi";
    cases[1].script.answer_start_api = false;
    cases[2].phase = "initial sync";
    cases[2].script.answer_sync = false;
    for (auto& c : cases) {
        SCOPED_TRACE(c.phase);
        platform::ManualClock clock;
        platform::ScopedClock scoped(clock);
        FakeTws fake(c.script);
        Connection connection;
        std::stop_source stop;
        auto attempt = std::async(std::launch::async, [&]() -> std::string {
            try {
                connection.connect("127.0.0.1", fake.port(), 1, 30s, "", stop.get_token());
            } catch (const ConnectInterrupted& e) {
                return e.what();
            } catch (const ConnectError& e) {
                return std::string("not interrupted: ") + e.what();
            }
            return "connected";
        });
        // Still waiting (the clock does not move), until the request.
        EXPECT_EQ(attempt.wait_for(100ms), std::future_status::timeout);
        stop.request_stop();
        const bool ended = attempt.wait_for(2s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "connect did not end on the stop request";
        if (!ended) clock.advance(31s);  // let the call end so the test can report
        const std::string outcome = attempt.get();
        EXPECT_NE(outcome.find("interrupted: the client is shutting down"), std::string::npos) << outcome;
        EXPECT_FALSE(connection.is_connected());
    }
}

TEST(Connect, IncompleteSyncStillConnects) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    FakeTws::Script no_sync;
    no_sync.answer_sync = false;
    FakeTws fake(no_sync);
    Connection c;
    drive_with_manual_clock(clock, [&] {
        c.connect("127.0.0.1", fake.port(), 3, 2s);
        return 0;
    });
    EXPECT_TRUE(c.is_connected());
    EXPECT_FALSE(c.initial_sync_complete());
}

// After each bad frame the server sends a good current-time message as a marker.
TEST(BadInput, IsSkippedOrDropsTheConnectionAsIsSafe) {
    struct Case {
        std::string name;
        std::string bytes;
        bool stays_connected;
        std::string reason_part;
    };
    const std::string marker = encode_frame(payload({"49", "1", "1797588000"}));
    std::string truncated = payload({"9", "1", "1234"});
    truncated.pop_back();
    const std::vector<Case> cases = {
        {"truncated field", encode_frame(truncated), true, ""},
        {"text where a number belongs", encode_frame(payload({"3", "17", "Filled", "ten", "0", "1"})), true, ""},
        {"unknown message id", encode_frame(payload({"987", "1", "x"})), true, ""},
        {"empty frame", encode_frame(""), true, ""},
        {"binary garbage", encode_frame(std::string("\xff\x00\x01\x02", 4)), true, ""},
        {"length above the cap", std::string("\x7f\xff\xff\xff", 4) + "junk", false, "frame length"},
        {"closed mid-frame", std::string("\x00\x00\x01\x00", 4) + "49\0" "1\0", false, "middle of a message"},
    };
    for (const auto& c : cases) {
        FakeTws fake;
        Connection conn;
        conn.connect("127.0.0.1", fake.port(), 1, kTimeout);
        fake.send_raw(c.bytes);
        if (c.stays_connected) {
            fake.send_raw(marker);
        } else if (c.name == "closed mid-frame") {
            fake.close_client();
        }
        const bool done = conn.pump_until(
            [&] { return conn.state().current_time().has_value() || !conn.is_connected(); }, kTimeout);
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(conn.is_connected(), c.stays_connected) << c.name;
        if (c.stays_connected) {
            EXPECT_EQ(conn.state().current_time(), 1797588000) << c.name;
            // the bad frame was counted as unreadable or unknown, and nothing else was
            EXPECT_EQ(conn.stats().decode_errors + conn.stats().unknown_messages, 1u) << c.name;
        } else {
            EXPECT_NE(conn.close_reason().find(c.reason_part), std::string::npos) << c.name << ": " << conn.close_reason();
            EXPECT_THROW(conn.req_current_time(), NotConnectedError) << c.name;
        }
    }
}

TEST(BadInput, ServerDropTurnsConnectedFalse) {
    FakeTws fake;
    Connection c;
    c.connect("127.0.0.1", fake.port(), 1, kTimeout);
    fake.close_client();
    EXPECT_TRUE(c.pump_until([&] { return !c.is_connected(); }, kTimeout));
    EXPECT_NE(c.close_reason().find("closed by TWS"), std::string::npos) << c.close_reason();
}

TEST(Pacing, HoldsBackMessagesBeyondFortyFivePerSecond) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    FakeTws fake;
    Connection c;
    c.connect("127.0.0.1", fake.port(), 1, kTimeout);  // 5 messages so far (startApi + sync)
    ASSERT_TRUE(fake.wait_received(4));  // the four sync requests, recorded after their answers
    const std::size_t before = fake.received_count();
    for (int i = 0; i < 120; ++i) c.req_current_time();
    EXPECT_EQ(c.queued_messages(), 80u);  // 40 fit into the first second
    c.pump(0ms);
    ASSERT_TRUE(fake.wait_received(before + 40));
    c.pump(0ms);
    EXPECT_EQ(c.queued_messages(), 80u);
    clock.advance(1s);
    c.pump(0ms);
    EXPECT_EQ(c.queued_messages(), 35u);
    clock.advance(1s);
    c.pump(0ms);
    EXPECT_EQ(c.queued_messages(), 0u);
    for (int i = 0; i < 100 && fake.received_count() < before + 120; ++i) c.pump_until([] { return false; }, 0ms);
    EXPECT_TRUE(fake.wait_received(before + 120));
    EXPECT_EQ(fake.received_count(), before + 120);
}

TEST(Driver, ASecondThreadIsRefused) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    FakeTws fake;
    Connection c;
    c.connect("127.0.0.1", fake.port(), 1, kTimeout);
    std::promise<void> pumping;
    auto first = std::async(std::launch::async, [&] {
        pumping.set_value();
        // The main thread's probes below may hold the connection for an instant: this thread
        // is refused then too, and tries again until it drives.
        for (;;) {
            try {
                c.pump(1s);  // ends when the clock moves
                return;
            } catch (const std::logic_error&) {
                std::this_thread::yield();
            }
        }
    });
    pumping.get_future().wait();
    // the other thread is inside pump until the clock moves
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        try {
            c.pump_until([] { return true; }, 0ms);
            std::this_thread::sleep_for(1ms);
        } catch (const std::logic_error&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    while (first.wait_for(2ms) != std::future_status::ready) clock.advance(500ms);
    first.get();
}

TEST(Orders, StatusFillsAndCommissionBuildTheTrade) {
    FakeTws fake({}, [](FakeTws& f, const FakeTws::Fields& m) {
        if (m[0] != "3") return;
        const std::string& id = m[1];
        f.send_frame({"3", id, "PreSubmitted", "0", "10", "0", "555", "0", "0", "1", "", "0"});
        f.send_frame({"11", "-1", id, "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS",
                      "e.1", "20261218 10:01:02", "DU111111", "ISLAND", "BOT", "4", "150", "555", "1", "0", "4",
                      "150", "", "", "", "", "1", "0"});
        f.send_frame({"11", "-1", id, "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS",
                      "e.2", "20261218 10:01:02", "DU111111", "ISLAND", "BOT", "6", "151", "555", "1", "0", "10",
                      "150.6", "", "", "", "", "1", "0"});
        f.send_frame({"59", "1", "e.1", "1.0", "USD", "1.7976931348623157E308", "1.7976931348623157E308", ""});
        f.send_frame({"3", id, "Filled", "10", "0", "150.6", "555", "0", "151", "1", "", "0"});
    });
    Connection c;
    c.connect("127.0.0.1", fake.port(), 1, kTimeout);
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = 10;
    const Trade& t = c.place_order(Contract::stock("AAPL"), o);
    const auto id = t.order.orderId;
    EXPECT_EQ(t.orderStatus.status, "PendingSubmit");
    ASSERT_TRUE(c.pump_until([&] { return c.trade(id)->orderStatus.status == "Filled"; }, kTimeout));
    const Trade* done = c.trade(id);
    EXPECT_EQ(done->orderStatus.filled, 10.0);
    EXPECT_EQ(done->orderStatus.avgFillPrice, 150.6);
    ASSERT_EQ(done->fills.size(), 2u);
    EXPECT_TRUE(done->fills[0].hasCommissionReport);
    EXPECT_FALSE(done->fills[1].hasCommissionReport);
    EXPECT_EQ(done->filled_by_fills(), 10.0);
    EXPECT_TRUE(c.open_trades().empty());
}

TEST(Orders, NoticesWithTheOrderIdLeaveItWorkingUntilItFills) {
    FakeTws fake({}, [](FakeTws& f, const FakeTws::Fields& m) {
        if (m[0] != "3") return;
        const std::string& id = m[1];
        f.send_frame({"4", "2", id, "10349", "Order TIF was set to DAY based on order preset.", ""});
        f.send_frame({"4", "2", id, "399", "Order Message: Warning: your order will not be placed at the exchange "
                                           "until 2026-12-18 09:30:00 US/Eastern", ""});
        f.send_frame({"3", id, "PreSubmitted", "0", "10", "0", "556", "0", "0", "1", "", "0"});
        f.send_frame({"4", "2", id, "12345", "a notice of a later TWS", ""});
        f.send_frame({"3", id, "Filled", "10", "0", "150.6", "556", "0", "150.6", "1", "", "0"});
    });
    Connection c;
    c.connect("127.0.0.1", fake.port(), 1, kTimeout);
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = 10;
    o.tif = "DAY";
    const auto id = c.place_order(Contract::stock("AAPL"), o).order.orderId;
    std::vector<std::string> seen;
    ASSERT_TRUE(c.pump_until(
        [&] {
            const std::string& now = c.trade(id)->orderStatus.status;
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            return now == "Filled";
        },
        kTimeout));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Cancelled"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Inactive"), 0);
    EXPECT_FALSE(c.trade(id)->endedBy.has_value());
    EXPECT_EQ(c.trade(id)->orderStatus.filled, 10.0);
}

// A wait returns at the frame it waits for; the frames read with it but behind it are applied,
// in order, by the next call that pumps (a pump of no time too), even when no byte more arrives.
TEST(Orders, TheFramesBehindTheAwaitedOneAreAppliedByTheNextPump) {
    FakeTws fake({}, [](FakeTws& f, const FakeTws::Fields& m) {
        if (m[0] != "3") return;
        const std::string& id = m[1];
        // One write: the fill, then an account line and a second line replacing it.
        f.send_raw(encode_frame(payload({"3", id, "Filled", "10", "0", "150.6", "557", "0", "150.6", "1", "", "0"})) +
                   encode_frame(payload({"6", "2", "NetLiquidation", "99000", "USD", "DU111111"})) +
                   encode_frame(payload({"6", "2", "NetLiquidation", "98500", "USD", "DU111111"})));
    });
    Connection c;
    c.connect("127.0.0.1", fake.port(), 1, kTimeout);
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = 10;
    const auto id = c.place_order(Contract::stock("AAPL"), o).order.orderId;
    const auto net_liquidation = [&] {
        for (const auto& v : c.account_values()) {
            if (v.tag == "NetLiquidation") return v.value;
        }
        return std::string();
    };
    const auto frames_before = c.stats().frames_received;
    ASSERT_TRUE(c.pump_until([&] { return c.trade(id)->orderStatus.status == "Filled"; }, kTimeout));
    EXPECT_EQ(c.stats().frames_received, frames_before + 1) << "returned at the fill";
    EXPECT_EQ(net_liquidation(), "");
    c.pump(0ms);  // what arrived since: all of it, in order, with no byte more on the socket
    EXPECT_EQ(net_liquidation(), "98500");
    EXPECT_EQ(c.stats().frames_received, frames_before + 3);
}

TEST(Connectivity, DataLostAsksAgainForPositionsAndAccountUpdates) {
    FakeTws fake;
    Connection c;
    c.connect("127.0.0.1", fake.port(), 3, kTimeout);
    ASSERT_TRUE(fake.wait_received(4));  // the sync: positions, open orders, account updates, executions
    const std::size_t before = fake.received_count();
    fake.send_frame({"4", "2", "-1", "1100", "Connectivity between IB and Trader Workstation has been lost.", ""});
    ASSERT_TRUE(c.pump_until([&] { return !c.state().ib_connectivity(); }, kTimeout));
    fake.send_frame({"4", "2", "-1", "1102", "Connectivity restored - data maintained.", ""});
    ASSERT_TRUE(c.pump_until([&] { return c.state().ib_connectivity(); }, kTimeout));
    c.pump(50ms);
    EXPECT_EQ(fake.received_count(), before);  // data kept: nothing to ask again

    fake.send_frame({"4", "2", "-1", "1100", "lost", ""});
    fake.send_frame({"4", "2", "-1", "1101", "Connectivity restored - data lost.", ""});
    ASSERT_TRUE(c.pump_until([&] { return c.state().data_lost_count() == 1; }, kTimeout));
    ASSERT_TRUE(fake.wait_received(before + 2));
    const auto got = fake.received();
    EXPECT_EQ(got[before][0], "61");
    EXPECT_EQ(got[before + 1], (FakeTws::Fields{"6", "2", "1", "DU111111"}));
    EXPECT_EQ(c.state().ib_link_lost_count(), 2u);
    EXPECT_TRUE(c.is_connected());
}

}  // namespace
