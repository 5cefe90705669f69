// The close window: from the first liquidation wave to the close the copy engine refuses every
// opening for good (reported once, marked, no order), while closes go on. The window is the
// market-close guard's own, read at the test clock's New York time.
#include <gtest/gtest.h>

#include "platform/time_zones.h"
#include "poller_sim_fixture.h"
#include "referencing_broker.h"
#include "safety/close_window_openings.h"

namespace tandrel::signals::test {
namespace {
using namespace std::chrono;

constexpr long long kSignalId = 31;
const year_month_day kWednesday{year{2026}, month{12}, day{16}};
const year_month_day kChristmasEve{year{2026}, month{12}, day{24}};  // closes at 13:00

platform::WallTime at_et(year_month_day date, hours h, minutes m, seconds s = 0s) {
    return platform::new_york_moment(platform::LocalTime{local_days{date} + h + m + s});
}

struct WindowCase {
    const char* name;
    platform::WallTime now;
    Json signal;
    int orders;
    bool refused;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

Json signal(Json fields) {
    fields["id"] = kSignalId;
    return fields;
}
const Json kBuy = signal({{"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.05}, {"current_price", 190.0}});
const Json kShort = signal({{"action", "SHORT"}, {"symbol", "AAPL"}, {"capital_pct", 0.05}, {"current_price", 190.0}});
const Json kLimitBuy = signal({{"action", "LIMIT_BUY"}, {"symbol", "AAPL"}, {"limit_price", 185.0}, {"quantity", 3}});
const Json kSell = signal({{"action", "SELL"}, {"symbol", "MSFT"}});
// A BUY with a zero Kelly fraction and no capital fraction covers the held short.
const Json kCover = signal({{"action", "BUY"}, {"symbol", "TSLA"}, {"kelly_fraction", 0.0}});

class CloseWindow : public PollerSimTest, public ::testing::WithParamInterface<WindowCase> {
protected:
    ReferencingBroker broker;
};

TEST_P(CloseWindow, OpeningsAreRefusedForGoodClosesGoOn) {
    const WindowCase& c = GetParam();
    clock.set_wall(c.now);
    broker.set_quote("AAPL", 190.0);
    broker.set_position("MSFT", 30, 50.0, 50.0);
    broker.set_position("TSLA", -10, 200.0, 200.0);
    SignalPollerOptions options;
    options.opening_window = std::make_shared<safety::CloseWindowOpenings>();
    auto poller = make_poller(broker, std::move(options));
    queue(c.signal);

    for (int poll = 0; poll < 3; ++poll) poller->poll_once();

    EXPECT_EQ(broker.received_for(kSignalId), c.orders);
    int failures = 0;
    for (const Json& r : executions()) {
        if (r["signal_id"] != kSignalId || r["success"] != false) continue;
        ++failures;
        EXPECT_EQ(r["failure_reason"], "Cierre de mercado en curso: no se abren posiciones nuevas") << r.dump();
    }
    EXPECT_EQ(failures, c.refused ? 1 : 0);
    const auto marks = marked_ids();
    EXPECT_EQ(std::count(marks.begin(), marks.end(), kSignalId), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseWindow,
    ::testing::Values(WindowCase{"buy_before_the_first_wave", at_et(kWednesday, 15h, 57min, 29s), kBuy, 1, false},
                      WindowCase{"buy_at_the_first_wave", at_et(kWednesday, 15h, 57min, 30s), kBuy, 0, true},
                      WindowCase{"short_between_the_waves", at_et(kWednesday, 15h, 58min), kShort, 0, true},
                      WindowCase{"limit_after_the_second_wave", at_et(kWednesday, 15h, 59min, 45s), kLimitBuy, 0, true},
                      WindowCase{"sell_in_the_window", at_et(kWednesday, 15h, 58min), kSell, 1, false},
                      WindowCase{"cover_in_the_window", at_et(kWednesday, 15h, 58min), kCover, 1, false},
                      WindowCase{"buy_on_an_early_close_day", at_et(kChristmasEve, 12h, 58min), kBuy, 0, true},
                      WindowCase{"buy_on_an_early_close_day_afternoon", at_et(kChristmasEve, 15h, 58min), kBuy, 1,
                                 false}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel::signals::test
