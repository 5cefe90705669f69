// What TWS tells about an order as the simulator sends it: warning 10349 for an empty time in
// force, error 110 for a price off the tick, and the order statuses (PreSubmitted before
// Submitted, repeated statuses, PendingCancel, ApiCancelled against Cancelled). The clock
// stands on a Monday morning unless a case says otherwise.
#include "sim_tws_support.h"

namespace tandrel::sim::tws::testing {
namespace {

constexpr std::size_t kStatus = 2, kErrorCode = 3, kErrorText = 4;
constexpr const char* kMonday = "2026-12-21T10:00:00-05:00";
constexpr const char* kMondayEvening = "2026-12-21T18:00:00-05:00";

struct Session {
    SimTws sim;
    ApiClient client;
    explicit Session(const std::string& start = kMonday, std::vector<std::string> extra = {})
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
    void cancel(int id) { client.raw.send_fields({"4", std::to_string(id), "", ""}); }
    void sync() {
        client.raw.send_fields({"49", "1"});
        ASSERT_TRUE(client.raw.wait_msg(49));
    }
    // Every orderStatus of the order, in order.
    std::vector<std::string> statuses(int id) {
        sync();
        std::vector<std::string> out;
        for (const auto& f : client.raw.all(3))
            if (f[1] == std::to_string(id)) out.push_back(f[kStatus]);
        return out;
    }
    std::vector<Fields> errors(int id) {
        sync();
        std::vector<Fields> out;
        for (const auto& f : client.raw.all(4))
            if (f[2] == std::to_string(id)) out.push_back(f);
        return out;
    }
};

std::vector<std::string> collapsed(const std::vector<std::string>& statuses) {
    std::vector<std::string> out;
    for (const auto& s : statuses)
        if (out.empty() || out.back() != s) out.push_back(s);
    return out;
}

std::vector<int> codes(const std::vector<Fields>& errors) {
    std::vector<int> out;
    for (const auto& e : errors) out.push_back(std::stoi(e[kErrorCode]));
    return out;
}

// --- 10349

struct TifCase {
    std::string name;
    std::string tif;
    bool warning_on;
    bool expect_10349;
};
void PrintTo(const TifCase& c, std::ostream* os) { *os << c.name; }

class TifPreset : public ::testing::TestWithParam<TifCase> {};

TEST_P(TifPreset, AnEmptyTimeInForceIsSetToDayWithWarning10349AndTheOrderWorksOn) {
    const TifCase& c = GetParam();
    Session s;
    s.sim.post("/realism", {{"tif_preset_warning", c.warning_on}});
    const int id = s.place({.quantity = "5", .tif = c.tif});
    ASSERT_TRUE(s.client.raw.wait_msg(3, {{1, std::to_string(id)}, {kStatus, "Filled"}}));
    const auto errors = s.errors(id);
    if (c.expect_10349) {
        ASSERT_EQ(codes(errors), std::vector<int>{10349});
        EXPECT_EQ(errors[0][kErrorText], "Order TIF was set to DAY based on order preset.");
    } else {
        EXPECT_TRUE(errors.empty());
    }
    // openOrder shows the time in force the order works with (the preset's DAY for an empty one).
    const std::string expect_tif = c.tif.empty() ? "DAY" : c.tif;
    bool shown = false;
    for (const auto& f : s.client.raw.all(5))
        if (f[1] == std::to_string(id)) shown = std::find(f.begin(), f.end(), expect_tif) != f.end();
    EXPECT_TRUE(shown) << expect_tif;
}

INSTANTIATE_TEST_SUITE_P(Tif, TifPreset,
                         ::testing::Values(TifCase{"empty_tif_warns", "", true, true},
                                           TifCase{"day_does_not_warn", "DAY", true, false},
                                           TifCase{"gtc_does_not_warn", "GTC", true, false},
                                           TifCase{"switched_off", "", false, false}),
                         [](const auto& info) { return info.param.name; });

TEST(TifPresetDefault, IsOnWithoutConfiguration) {
    SimTws sim;
    EXPECT_TRUE(sim.get("/realism")["tif_preset_warning"].get<bool>());
}

// --- 110

struct TickCase {
    std::string name;
    std::string symbol;
    OrderFields order;
    bool check_on;
    bool expect_refused;
};
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class PriceTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(PriceTicks, APriceOffTheTickIsRefusedWithError110) {
    const TickCase& c = GetParam();
    Session s;
    // A stock below one dollar: its prices move in hundredths of a cent whatever its tick.
    s.sim.post("/symbols", {{"symbol", "PENNY"}, {"last", 0.5}, {"spread", 0.0002}, {"min_tick", 0.01}});
    // A stock quoted in nickels.
    s.sim.post("/symbols", {{"symbol", "NICKEL"}, {"last", 50.0}, {"spread", 0.1}, {"min_tick", 0.05}});
    s.sim.post("/realism", {{"tick_check", c.check_on}});
    OrderFields order = c.order;
    order.symbol = c.symbol;
    const int id = s.place(order);
    const auto errors = s.errors(id);
    const Json orders = s.sim.get("/orders?client_id=2");
    ASSERT_EQ(orders.size(), 1u);
    if (c.expect_refused) {
        ASSERT_EQ(codes(errors), std::vector<int>{110});
        EXPECT_EQ(errors[0][kErrorText], "The price does not conform to the minimum price variation for this contract.");
        EXPECT_FALSE(orders[0].contains("state"));  // no order was created
        EXPECT_TRUE(s.statuses(id).empty());
    } else {
        for (int code : codes(errors)) EXPECT_NE(code, 110);
        ASSERT_TRUE(orders[0].contains("state"));
        EXPECT_TRUE(orders[0]["state"]["active"].get<bool>());
    }
}

OrderFields lmt(const std::string& price) { return {.type = "LMT", .lmt = price, .tif = "DAY"}; }
OrderFields stop(const std::string& aux) { return {.action = "SELL", .type = "STP", .aux = aux, .tif = "DAY"}; }

INSTANTIATE_TEST_SUITE_P(
    Ticks, PriceTicks,
    ::testing::Values(TickCase{"cent_price_on_cent_tick", "AAPL", lmt("150.12"), true, false},
                      TickCase{"tenth_of_a_cent_off_cent_tick", "AAPL", lmt("150.123"), true, true},
                      TickCase{"floating_point_noise_is_on_the_tick", "AAPL", lmt("150.12000000001"), true, false},
                      TickCase{"stop_price_off_tick", "AAPL", stop("140.005"), true, true},
                      TickCase{"stop_price_on_tick", "AAPL", stop("140.01"), true, false},
                      TickCase{"nickel_tick_refuses_cents", "NICKEL", lmt("40.02"), true, true},
                      TickCase{"nickel_tick_takes_nickels", "NICKEL", lmt("40.05"), true, false},
                      TickCase{"below_a_dollar_hundredths_of_a_cent", "PENNY", lmt("0.4501"), true, false},
                      TickCase{"below_a_dollar_finer_is_refused", "PENNY", lmt("0.45005"), true, true},
                      TickCase{"switched_off_takes_any_price", "AAPL", lmt("150.123"), false, false}),
    [](const auto& info) { return info.param.name; });

TEST(PriceTicksModify, AModificationOffTheTickLeavesTheOrderAsItWas) {
    Session s;
    const int id = s.place(lmt("150.10"));
    ASSERT_TRUE(s.client.raw.wait_msg(3, {{1, std::to_string(id)}, {kStatus, "Submitted"}}));
    // Taken, the new limit would fill at the ask (190.01) at once.
    s.client.raw.send(place_order_193(id, lmt("195.005")));
    EXPECT_EQ(codes(s.errors(id)), std::vector<int>{110});
    const Json orders = s.sim.get("/orders?client_id=2");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1]["outcome"].get<std::string>().rfind("rejected", 0), 0u);
    EXPECT_EQ(orders[1]["state"]["status"], "Submitted");
    EXPECT_TRUE(s.sim.get("/executions").empty());
}

// --- statuses

enum class Act { none, cancel, global_cancel, system_cancel };

struct StatusCase {
    std::string name;
    std::string start;
    OrderFields order;
    Json realism;  // switches for this case (repeats off unless set)
    Act act;
    std::vector<std::string> expect;  // the statuses, repeated ones counted once
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class Statuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Statuses, FollowTheOrderOfTws) {
    const StatusCase& c = GetParam();
    Session s(c.start);
    Json realism = c.realism;
    if (!realism.contains("repeat_status_ratio")) realism["repeat_status_ratio"] = 0;
    s.sim.post("/realism", realism);
    const int id = s.place(c.order);
    s.sync();
    if (c.act == Act::cancel) s.cancel(id);
    if (c.act == Act::global_cancel) s.client.raw.send_fields({"58", "1"});
    if (c.act == Act::system_cancel) s.sim.post("/orders/cancel", {{"client_id", 2}, {"order_id", id}});
    const auto all = s.statuses(id);
    EXPECT_EQ(collapsed(all), c.expect) << ::testing::PrintToString(all);
    EXPECT_EQ(all.size(), collapsed(all).size()) << "no status repeats with a ratio of 0";
}

OrderFields resting() { return {.type = "LMT", .lmt = "100", .tif = "DAY"}; }
OrderFields marketable() { return {.quantity = "4", .tif = "DAY"}; }

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, Statuses,
    ::testing::Values(
        StatusCase{"marketable_order", kMonday, marketable(), Json::object(), Act::none,
                   {"PreSubmitted", "Submitted", "Filled"}},
        StatusCase{"marketable_order_without_presubmitted", kMonday, marketable(), {{"presubmitted_first", false}},
                   Act::none, {"Submitted", "Filled"}},
        StatusCase{"stop_order_rests_presubmitted", kMonday, {.action = "SELL", .type = "STP", .aux = "100", .tif = "DAY"},
                   Json::object(), Act::none, {"PreSubmitted"}},
        StatusCase{"api_cancel_at_the_exchange", kMonday, resting(), Json::object(), Act::cancel,
                   {"PreSubmitted", "Submitted", "PendingCancel", "Cancelled"}},
        StatusCase{"api_cancel_without_pending_cancel", kMonday, resting(), {{"pending_cancel", false}}, Act::cancel,
                   {"PreSubmitted", "Submitted", "Cancelled"}},
        StatusCase{"global_cancel_is_an_api_cancel", kMonday, resting(), Json::object(), Act::global_cancel,
                   {"PreSubmitted", "Submitted", "PendingCancel", "Cancelled"}},
        StatusCase{"api_cancel_before_it_reached_the_exchange", kMondayEvening, resting(), Json::object(), Act::cancel,
                   {"PreSubmitted", "PendingCancel", "ApiCancelled"}},
        StatusCase{"api_cancel_before_the_exchange_without_api_cancelled", kMondayEvening, resting(),
                   {{"api_cancelled", false}}, Act::cancel, {"PreSubmitted", "PendingCancel", "Cancelled"}},
        StatusCase{"api_cancel_of_a_held_order", kMonday,
                   {.type = "LMT", .lmt = "100", .tif = "DAY", .transmit = "0"}, Json::object(), Act::cancel,
                   {"PendingSubmit", "PendingCancel", "ApiCancelled"}},
        StatusCase{"cancelled_by_tws_itself", kMonday, resting(), Json::object(), Act::system_cancel,
                   {"PreSubmitted", "Submitted", "Cancelled"}}),
    [](const auto& info) { return info.param.name; });

struct RepeatCase {
    std::string name;
    double ratio;
    bool expect_every_status_twice;
    bool expect_some_repeats;
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class RepeatedStatuses : public ::testing::TestWithParam<RepeatCase> {};

// Six orders through their lives; the statuses each order received.
std::vector<std::vector<std::string>> six_orders(double ratio, const std::string& seed) {
    Session s(kMonday, {"--seed", seed});
    s.sim.post("/realism", {{"repeat_status_ratio", ratio}});
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(s.place(marketable()));
    for (int i = 0; i < 3; ++i) ids.push_back(s.place(resting()));
    s.sync();
    for (int i = 3; i < 6; ++i) s.cancel(ids[i]);
    std::vector<std::vector<std::string>> out;
    for (int id : ids) out.push_back(s.statuses(id));
    return out;
}

TEST_P(RepeatedStatuses, AreSeededAndOnlyEverRepeatTheSameStatus) {
    const RepeatCase& c = GetParam();
    const auto first = six_orders(c.ratio, "5");
    EXPECT_EQ(first, six_orders(c.ratio, "5")) << "the same seed repeats the same statuses";
    std::size_t total = 0, distinct = 0;
    for (const auto& statuses : first) {
        total += statuses.size();
        distinct += collapsed(statuses).size();
    }
    if (c.expect_every_status_twice) {
        EXPECT_EQ(total, 2 * distinct);
    }
    EXPECT_EQ(total > distinct, c.expect_some_repeats);
}

INSTANTIATE_TEST_SUITE_P(Ratios, RepeatedStatuses,
                         ::testing::Values(RepeatCase{"never", 0.0, false, false},
                                           RepeatCase{"by_default_some", 0.3, false, true},
                                           RepeatCase{"always", 1.0, true, true}),
                         [](const auto& info) { return info.param.name; });

TEST(RealismApi, ReadsBackAndRefusesWrongTypes) {
    SimTws sim;
    const Json defaults = sim.get("/realism");
    for (const char* key : {"trading_hours", "tif_preset_warning", "tick_check", "presubmitted_first",
                            "pending_cancel", "api_cancelled"})
        EXPECT_TRUE(defaults[key].get<bool>()) << key;
    EXPECT_DOUBLE_EQ(defaults["repeat_status_ratio"].get<double>(), 0.3);
    const Json changed = sim.post("/realism", {{"tick_check", false}, {"repeat_status_ratio", 0.5}});
    EXPECT_FALSE(changed["tick_check"].get<bool>());
    EXPECT_DOUBLE_EQ(changed["repeat_status_ratio"].get<double>(), 0.5);
    EXPECT_TRUE(changed["pending_cancel"].get<bool>());
    sim.post("/realism", {{"tick_check", "no"}}, 400);
    sim.post("/realism", {{"repeat_status_ratio", 2}}, 400);
    EXPECT_FALSE(sim.get("/realism")["tick_check"].get<bool>());
}

}  // namespace
}  // namespace tandrel::sim::tws::testing
