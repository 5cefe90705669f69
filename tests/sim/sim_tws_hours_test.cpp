// The simulator's clock and trading calendar seen from a client: the control API's clock,
// orders outside regular hours (warning 399, held until the open), DAY orders at the close,
// and frozen market data outside hours. Every case moves the simulator's clock instead of
// waiting for real time.
#include "sim_tws_support.h"

namespace tandrel::sim::tws::testing {
namespace {

// orderStatus: 3, id, status, ...; error: 4, 2, id, code, text
constexpr std::size_t kStatus = 2, kErrorCode = 3, kErrorText = 4;

// A simulator whose clock starts at `start`, with one API client (client id 2).
struct Session {
    SimTws sim;
    ApiClient client;
    explicit Session(const std::string& start, std::vector<std::string> extra = {})
        : sim(with_start(start, std::move(extra))), client(sim.port(), 2) {}

    static std::vector<std::string> with_start(const std::string& start, std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--clock-start", start});
        return extra;
    }
    int place(const OrderFields& fields) {
        const int id = client.next_id++;
        client.raw.send(place_order_193(id, fields));
        return id;
    }
    // Everything the simulator sent before a reqCurrentTime has arrived once its answer has.
    void sync() {
        client.raw.send_fields({"49", "1"});
        ASSERT_TRUE(client.raw.wait_msg(49));
    }
    Json clock_set(const std::string& when) { return sim.post("/clock", {{"set", when}}); }
    Json clock_advance(double seconds) { return sim.post("/clock", {{"advance_seconds", seconds}}); }
    std::optional<Fields> status(int id, const std::string& s, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return client.raw.wait_msg(3, {{1, std::to_string(id)}, {kStatus, s}}, timeout);
    }
    std::string last_status(int id) {
        sync();
        std::string last;
        for (const auto& f : client.raw.all(3))
            if (f[1] == std::to_string(id)) last = f[kStatus];
        return last;
    }
    std::vector<Fields> errors(int id, int code) {
        std::vector<Fields> out;
        for (const auto& f : client.raw.all(4))
            if (f[2] == std::to_string(id) && f[kErrorCode] == std::to_string(code)) out.push_back(f);
        return out;
    }
};

// --- the clock

struct ClockCase {
    std::string name;
    std::string set;
    std::string expect_new_york;
    std::string expect_phase;
    bool expect_trading_day;
    bool expect_early_close;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class Clock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clock, SetTimeReadsBackInNewYorkWithItsSessionPhase) {
    const ClockCase& c = GetParam();
    SimTws sim({"--clock-start", "2026-12-21T10:00:00-05:00"});
    const Json answer = sim.post("/clock", {{"set", c.set}});
    EXPECT_EQ(answer["new_york"], c.expect_new_york);
    EXPECT_EQ(answer["phase"], c.expect_phase);
    EXPECT_EQ(answer["trading_day"], c.expect_trading_day);
    EXPECT_EQ(answer["early_close"], c.expect_early_close);
    const Json read = sim.get("/clock");
    EXPECT_EQ(read["phase"], c.expect_phase);
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, Clock,
    ::testing::Values(
        // Daylight saving time began on 8 March 2026 and ended on 1 November 2026.
        ClockCase{"pre_market_after_dst_start", "2026-03-09T09:25:00-04:00", "2026-03-09 09:25:00", "pre_market", true, false},
        ClockCase{"open_in_utc_during_dst", "2026-03-09T13:30:00Z", "2026-03-09 09:30:00", "regular", true, false},
        ClockCase{"before_open_after_dst_end", "2026-11-02T14:29:59Z", "2026-11-02 09:29:59", "pre_market", true, false},
        ClockCase{"open_after_dst_end", "2026-11-02T14:30:00Z", "2026-11-02 09:30:00", "regular", true, false},
        ClockCase{"new_york_wall_clock_without_zone", "2026-12-18T19:59:59", "2026-12-18 19:59:59", "after_hours", true, false},
        ClockCase{"end_of_extended_hours", "2026-12-18T20:00:00-05:00", "2026-12-18 20:00:00", "closed", true, false},
        ClockCase{"saturday", "2026-12-19T12:00:00-05:00", "2026-12-19 12:00:00", "closed", false, false},
        ClockCase{"thanksgiving", "2026-11-26T12:00:00-05:00", "2026-11-26 12:00:00", "closed", false, false},
        ClockCase{"independence_day_observed_on_friday", "2026-07-03T10:00:00-04:00", "2026-07-03 10:00:00", "closed", false, false},
        ClockCase{"early_close_after_one", "2026-11-27T13:00:00-05:00", "2026-11-27 13:00:00", "after_hours", true, true},
        ClockCase{"early_close_before_one", "2026-11-27T12:59:59-05:00", "2026-11-27 12:59:59", "regular", true, true}),
    [](const auto& info) { return info.param.name; });

TEST(ClockApi, AdvancesRefusesBadBodiesAndStampsTheSessionWithItsTime) {
    SimTws sim({"--clock-start", "2026-12-21T15:59:58-05:00"});
    const Json moved = sim.post("/clock", {{"advance_seconds", 3}});
    EXPECT_EQ(moved["phase"], "after_hours");
    EXPECT_EQ(moved["new_york"].get<std::string>().substr(0, 16), "2026-12-21 16:00");
    sim.post("/clock", {{"advance_seconds", -3600}});
    EXPECT_EQ(sim.get("/clock")["phase"], "regular");
    sim.post("/clock", Json::object(), 400);
    sim.post("/clock", {{"set", "next tuesday"}}, 400);
    sim.post("/clock", {{"set", "2026-12-21T10:00:00Z"}, {"advance_seconds", 1}}, 400);

    // The handshake and reqCurrentTime tell the simulator's time, not the machine's.
    sim.post("/clock", {{"set", "2026-12-21T15:00:00Z"}});
    ApiClient c(sim.port(), 1);
    c.raw.send_fields({"49", "1"});
    auto t = c.raw.wait_msg(49);
    ASSERT_TRUE(t);
    EXPECT_NEAR(std::stoll((*t)[2]), 1797865200LL, 5);  // 2026-12-21T15:00:00Z
}

TEST(ClockApi, WithoutAStartTheSessionIsInsideRegularHours) {
    SimTws sim;
    const Json c = sim.get("/clock");
    EXPECT_EQ(c["phase"], "regular") << c.dump();
    EXPECT_TRUE(c["trading_day"].get<bool>());
}

// --- orders outside regular hours

struct HoursCase {
    std::string name;
    std::string start;
    OrderFields order;
    bool hours = true;              // realism.trading_hours
    std::string expect_warning;     // the text of warning 399; empty: none, and the order works at once
    std::string move_to;            // then the clock is set here (empty: not moved)
    std::string expect_status;      // the last status after all that
};
void PrintTo(const HoursCase& c, std::ostream* os) { *os << c.name; }

class OutsideHours : public ::testing::TestWithParam<HoursCase> {};

TEST_P(OutsideHours, OrdersWaitWithWarning399UntilTheirSessionOpens) {
    const HoursCase& c = GetParam();
    Session s(c.start);
    if (!c.hours) s.sim.post("/realism", {{"trading_hours", false}});
    const int id = s.place(c.order);
    s.sync();
    const auto warnings = s.errors(id, 399);
    if (c.expect_warning.empty()) {
        EXPECT_TRUE(warnings.empty());
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0][kErrorText], c.expect_warning);
        EXPECT_EQ(s.last_status(id), "PreSubmitted");
        EXPECT_TRUE(s.sim.get("/executions").empty());
    }
    if (!c.move_to.empty()) s.clock_set(c.move_to);
    EXPECT_EQ(s.last_status(id), c.expect_status);
}

OrderFields market_buy(const std::string& quantity = "10") { return OrderFields{.quantity = quantity, .tif = "DAY"}; }
OrderFields limit_buy(const std::string& price, const std::string& tif = "DAY", const std::string& outside = "0") {
    return OrderFields{.quantity = "10", .type = "LMT", .lmt = price, .tif = tif, .outside_rth = outside};
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, OutsideHours,
    ::testing::Values(
        HoursCase{"after_hours_market_order_waits_for_monday", "2026-12-18T17:00:00-05:00", market_buy(), true,
                  "Order Message:\nBUY 10 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the exchange "
                  "until 2026-12-21 09:30:00 US/Eastern",
                  "2026-12-21T09:30:01-05:00", "Filled"},
        HoursCase{"still_waiting_a_second_before_the_open", "2026-12-18T17:00:00-05:00", market_buy(), true,
                  "Order Message:\nBUY 10 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the exchange "
                  "until 2026-12-21 09:30:00 US/Eastern",
                  "2026-12-21T09:29:59-05:00", "PreSubmitted"},
        HoursCase{"pre_market_market_order_waits_even_with_outside_rth", "2026-12-21T08:00:00-05:00",
                  OrderFields{.quantity = "3", .tif = "DAY", .outside_rth = "1"}, true,
                  "Order Message:\nBUY 3 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the exchange "
                  "until 2026-12-21 09:30:00 US/Eastern",
                  "2026-12-21T09:30:00-05:00", "Filled"},
        HoursCase{"pre_market_limit_with_outside_rth_works_at_once", "2026-12-21T08:00:00-05:00",
                  limit_buy("200", "DAY", "1"), true, "", "", "Filled"},
        HoursCase{"pre_market_limit_without_outside_rth_waits", "2026-12-21T08:00:00-05:00", limit_buy("200"), true,
                  "Order Message:\nBUY 10 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the exchange "
                  "until 2026-12-21 09:30:00 US/Eastern",
                  "2026-12-21T10:00:00-05:00", "Filled"},
        HoursCase{"weekend_outside_rth_limit_waits_for_extended_hours", "2026-12-19T12:00:00-05:00",
                  limit_buy("200", "GTC", "1"), true,
                  "Order Message:\nBUY 10 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the exchange "
                  "until 2026-12-21 04:00:00 US/Eastern",
                  "2026-12-21T04:00:01-05:00", "Filled"},
        HoursCase{"christmas_holds_until_the_next_trading_day", "2026-12-25T11:00:00-05:00",
                  OrderFields{.symbol = "SPY", .action = "SELL", .quantity = "2", .tif = "DAY"}, true,
                  "Order Message:\nSELL 2 SPY ARCA\nWarning: your order will not be placed at the exchange until "
                  "2026-12-28 09:30:00 US/Eastern",
                  "2026-12-28T09:30:00-05:00", "Filled"},
        HoursCase{"hours_switched_off_fill_at_any_time", "2026-12-19T03:00:00-05:00", market_buy(), false, "", "",
                  "Filled"}),
    [](const auto& info) { return info.param.name; });

// --- the close

struct CloseCase {
    std::string name;
    std::string start;           // shortly before a close
    OrderFields order;             // resting (not marketable)
    double advance;              // seconds the clock is moved
    std::string expect_status;   // after the move
    bool expect_202;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class AtTheClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(AtTheClose, DayOrdersEndAndGtcOrdersStay) {
    const CloseCase& c = GetParam();
    Session s(c.start);
    const int id = s.place(c.order);
    ASSERT_TRUE(s.status(id, "Submitted"));
    s.clock_advance(c.advance);
    EXPECT_EQ(s.last_status(id), c.expect_status);
    const auto cancelled = s.errors(id, 202);
    EXPECT_EQ(cancelled.size(), c.expect_202 ? 1u : 0u);
    if (c.expect_202) {
        EXPECT_EQ(cancelled[0][kErrorText], "Order Canceled - reason:");
        // TWS itself ended it: no PendingCancel on the way.
        for (const auto& f : s.client.raw.all(3)) EXPECT_NE(f[kStatus], "PendingCancel");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Close, AtTheClose,
    ::testing::Values(
        CloseCase{"day_order_is_cancelled", "2026-12-18T15:59:50-05:00", limit_buy("100"), 15, "Cancelled", true},
        CloseCase{"empty_tif_is_day_and_is_cancelled", "2026-12-18T15:59:50-05:00", limit_buy("100", ""), 15,
                  "Cancelled", true},
        CloseCase{"gtc_order_stays", "2026-12-18T15:59:50-05:00", limit_buy("100", "GTC"), 15, "Submitted", false},
        CloseCase{"not_yet_at_the_close", "2026-12-18T15:59:50-05:00", limit_buy("100"), 9, "Submitted", false},
        CloseCase{"outside_rth_day_order_lives_through_after_hours", "2026-12-18T15:59:50-05:00",
                  limit_buy("100", "DAY", "1"), 3600, "Submitted", false},
        CloseCase{"outside_rth_day_order_ends_with_extended_hours", "2026-12-18T15:59:50-05:00",
                  limit_buy("100", "DAY", "1"), 4 * 3600 + 15, "Cancelled", true},
        CloseCase{"early_close_at_one", "2026-12-24T12:59:50-05:00", limit_buy("100"), 15, "Cancelled", true},
        CloseCase{"a_long_jump_passes_the_close_too", "2026-12-18T15:59:50-05:00", limit_buy("100"), 3 * 86400,
                  "Cancelled", true}),
    [](const auto& info) { return info.param.name; });

TEST(AtTheCloseTimer, TheCloseArrivesByItselfWhenTheClockRunsIntoIt) {
    Session s("2026-12-18T15:59:59-05:00");
    const int id = s.place(limit_buy("100"));
    ASSERT_TRUE(s.status(id, "Submitted"));
    // 0.95 s forward puts the close a few milliseconds of real time ahead: the session timer,
    // not a move of the clock, ends the order.
    s.clock_advance(0.95);
    EXPECT_TRUE(s.status(id, "Cancelled", std::chrono::seconds(3)));
    EXPECT_EQ(s.sim.get("/clock")["phase"], "after_hours");
}

TEST(AtTheCloseTimer, GtcOrderDoesNotFillOvernightAndFillsAtTheOpen) {
    Session s("2026-12-18T15:59:50-05:00");
    const int id = s.place(limit_buy("100", "GTC"));
    ASSERT_TRUE(s.status(id, "Submitted"));
    s.clock_set("2026-12-18T18:00:00-05:00");
    s.sim.post("/prices", {{"symbol", "AAPL"}, {"last", 99.0}});
    EXPECT_EQ(s.last_status(id), "Submitted");
    EXPECT_TRUE(s.sim.get("/executions").empty());
    s.clock_set("2026-12-21T09:30:00-05:00");
    EXPECT_EQ(s.last_status(id), "Filled");
}

// --- frozen market data

// reqMktData at 193 (see sim_tws_market_test.cpp).
Fields req_mkt_data(int req_id, const std::string& symbol) {
    return {"1", "11", std::to_string(req_id), "0", symbol, "STK", "", "0", "", "", "SMART", "", "USD", "", "",
            "0", "", "0", "0", ""};
}

struct FrozenCase {
    std::string name;
    std::string start;
    std::string symbol;
    int requested_type;
    std::string expect_type;     // marketDataType answered
    bool expect_initial_ticks;   // the values at the request
    bool expect_stream;          // a price set afterwards reaches the client
    std::string expect_type_at_open;  // after the clock passes the open (empty: not checked)
};
void PrintTo(const FrozenCase& c, std::ostream* os) { *os << c.name; }

class FrozenData : public ::testing::TestWithParam<FrozenCase> {};

TEST_P(FrozenData, FrozenTypesGiveTheLastValuesOutsideHoursAndStreamInside) {
    const FrozenCase& c = GetParam();
    Session s(c.start);
    s.client.raw.send_fields({"59", "1", std::to_string(c.requested_type)});
    s.client.raw.send_fields(req_mkt_data(7, c.symbol));
    auto type = s.client.raw.wait_msg(58, {{2, "7"}});
    ASSERT_TRUE(type);
    EXPECT_EQ((*type)[3], c.expect_type);
    s.sync();
    auto ticks_for_request = [&] {
        std::size_t n = 0;
        for (const auto& f : s.client.raw.all(1)) n += f[2] == "7";
        return n;
    };
    const std::size_t initial = ticks_for_request();
    EXPECT_EQ(initial > 0, c.expect_initial_ticks);
    s.sim.post("/prices", {{"symbol", c.symbol}, {"last", 150.0}});
    s.sync();
    EXPECT_EQ(ticks_for_request() > initial, c.expect_stream);
    if (!c.expect_type_at_open.empty()) {
        s.clock_set("2026-12-21T09:30:00-05:00");
        s.sync();
        const auto types = s.client.raw.all(58);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.back()[3], c.expect_type_at_open);
        const std::size_t at_open = ticks_for_request();
        s.sim.post("/prices", {{"symbol", c.symbol}, {"last", 151.0}});
        s.sync();
        EXPECT_GT(ticks_for_request(), at_open);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, FrozenData,
    ::testing::Values(
        FrozenCase{"frozen_outside_hours_is_frozen_without_stream", "2026-12-19T12:00:00-05:00", "AAPL", 2, "2", true,
                   false, "1"},
        FrozenCase{"frozen_during_hours_streams_live", "2026-12-21T10:00:00-05:00", "AAPL", 2, "1", true, true, ""},
        FrozenCase{"delayed_frozen_outside_hours_without_subscription", "2026-12-18T17:00:00-05:00", "IWM", 4, "4",
                   true, false, "3"},
        FrozenCase{"delayed_frozen_during_hours_streams_delayed", "2026-12-21T10:00:00-05:00", "IWM", 4, "3", true,
                   true, ""},
        FrozenCase{"delayed_frozen_with_live_subscription_is_frozen_live", "2026-12-18T17:00:00-05:00", "AAPL", 4,
                   "2", true, false, "1"},
        FrozenCase{"live_outside_hours_still_streams", "2026-12-19T12:00:00-05:00", "AAPL", 1, "1", true, true, ""}),
    [](const auto& info) { return info.param.name; });

TEST(FrozenDataAtTheClose, AFrozenSubscriptionFreezesAtTheClose) {
    Session s("2026-12-18T15:59:50-05:00");
    s.client.raw.send_fields({"59", "1", "2"});
    s.client.raw.send_fields(req_mkt_data(3, "MSFT"));
    auto type = s.client.raw.wait_msg(58, {{2, "3"}});
    ASSERT_TRUE(type);
    EXPECT_EQ((*type)[3], "1");
    s.clock_advance(15);
    auto frozen = s.client.raw.wait_msg(58, {{2, "3"}, {3, "2"}});
    EXPECT_TRUE(frozen);
}

}  // namespace
}  // namespace tandrel::sim::tws::testing
