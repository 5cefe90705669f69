// Pieces of the TWS simulator that carry arithmetic or parsing of their own: the account book,
// the greeting, the placeOrder layout, history parameters.
#include <gtest/gtest.h>

#include "account.h"
#include "handshake.h"
#include "history.h"
#include "order_ticket.h"
#include "sim_tws_support.h"

namespace tandrel::sim::tws {
namespace {

struct FillStep {
    double quantity, price, commission;
    double expect_quantity, expect_avg_cost, expect_realized;
};

struct BookCase {
    std::string name;
    std::vector<FillStep> steps;
    double expect_cash;
    bool futures = false;  // prices per contract; no notional changes hands
};
void PrintTo(const BookCase& c, std::ostream* os) { *os << c.name; }

class AccountBook : public ::testing::TestWithParam<BookCase> {};

TEST_P(AccountBook, AverageCostRealisedPnlAndCashFollowTheFills) {
    Account a("DU1", 10000.0);
    for (const FillStep& s : GetParam().steps) {
        a.apply_fill("AAPL", s.quantity, s.price, s.commission, GetParam().futures);
        const Holding* h = a.find("AAPL");
        ASSERT_NE(h, nullptr);
        EXPECT_NEAR(h->quantity, s.expect_quantity, 1e-9);
        EXPECT_NEAR(h->avg_cost, s.expect_avg_cost, 1e-9);
        EXPECT_NEAR(a.realized_total(), s.expect_realized, 1e-9);
    }
    EXPECT_NEAR(a.cash(), GetParam().expect_cash, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Fills, AccountBook,
    ::testing::Values(
        BookCase{"open_add_close",
                 {{10, 100, 1, 10, 100.1, 0}, {10, 110, 1, 20, 105.1, 0}, {-20, 120, 2, 0, 0, 20 * (120 - 105.1) - 2}},
                 10000 - 1001 - 1101 + 2400 - 2},
        BookCase{"partial_close_keeps_cost", {{4, 50, 1, 4, 50.25, 0}, {-1, 60, 1, 3, 50.25, 9.75 - 1}},
                 10000 - 201 + 60 - 1},
        BookCase{"short_and_cover", {{-5, 100, 1, -5, 99.8, 0}, {5, 90, 1, 0, 0, 5 * 9.8 - 1}}, 10000 + 499 - 451},
        BookCase{"through_zero", {{2, 10, 0, 2, 10, 0}, {-5, 12, 0, -3, 12, 4}}, 10000 - 20 + 60},
        BookCase{"fractional_dust_vanishes", {{0.1, 10, 0, 0.1, 10, 0}, {0.2, 10, 0, 0.3, 10, 0}, {-0.3, 10, 0, 0, 0, 0}},
                 10000},
        // A future (price x multiplier 50): cash moves only by the P&L realised net of both
        // commissions, when it closes.
        BookCase{"future_round_trip", {{1, 250000, 1, 1, 250001, 0}, {-1, 250500, 1, 0, 0, 498}}, 10000 + 498, true},
        BookCase{"future_open_moves_no_cash", {{2, 250000, 2, 2, 250001, 0}}, 10000, true}),
    [](const auto& info) { return info.param.name; });

TEST(AccountFiguresTest, SummaryRowsFollowTheTagRules) {
    SimConfig cfg = default_config();
    finish_config(cfg);
    Market market(cfg);
    Account a("DU1", 1000.0);
    a.set_position("AAPL", 10, 180.0);  // AAPL last 190
    const AccountFigures f = compute_figures(a, market, 4.0);
    EXPECT_DOUBLE_EQ(f.net_liquidation, 2900.0);
    EXPECT_DOUBLE_EQ(f.unrealized, 100.0);
    EXPECT_DOUBLE_EQ(f.maint_margin, 475.0);
    EXPECT_DOUBLE_EQ(f.buying_power, 4 * (2900.0 - 950.0));
    const auto rows = summary_rows(a, f, "NetLiquidation, NetLiquidation,Bogus,$LEDGER,Cushion");
    ASSERT_EQ(rows.size(), 1u + 8u + 1u);
    EXPECT_EQ(rows[0].tag, "NetLiquidation");
    EXPECT_EQ(rows[0].value, "2900.00");
    EXPECT_EQ(rows[0].currency, "USD");
    EXPECT_EQ(rows[1].currency, "BASE");
    EXPECT_EQ(rows.back().tag, "Cushion");
    EXPECT_EQ(rows.back().currency, "");
    a.set_override("NetLiquidation", "5.00");
    EXPECT_EQ(summary_rows(a, f, "NetLiquidation")[0].value, "5.00");
}

struct GreetingCase {
    std::string text;
    std::optional<int> answer;  // with own version 193, minimum 163
};
void PrintTo(const GreetingCase& c, std::ostream* os) { *os << c.text; }

class Greeting : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(Greeting, ParsesAndNegotiates) {
    const auto range = parse_version_range(GetParam().text);
    const std::optional<int> answer = range ? negotiate_version(*range, 193, 163) : std::nullopt;
    EXPECT_EQ(answer, GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Texts, Greeting,
                         ::testing::Values(GreetingCase{"v100..193", 193}, GreetingCase{"v100..200", 193},
                                           GreetingCase{"v163..180", 180}, GreetingCase{"v176", 176},
                                           GreetingCase{"v100..193 +PACEAPI", 193},
                                           GreetingCase{"v100..162", std::nullopt}, GreetingCase{"v..193", std::nullopt},
                                           GreetingCase{"100..193", std::nullopt}, GreetingCase{"v", std::nullopt},
                                           GreetingCase{"v193..100", std::nullopt},
                                           GreetingCase{"vabc", std::nullopt}));

TEST(StartApi, ReadsClientIdAndCapabilities) {
    ::tandrel::tws::FieldWriter w;
    w.add_int(71).add_int(2).add_int(17).add_string("+PACEAPI");
    const auto s = parse_start_api(w.payload());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->client_id, 17);
    EXPECT_EQ(s->optional_capabilities, "+PACEAPI");
    ::tandrel::tws::FieldWriter other;
    other.add_int(49).add_int(1);
    EXPECT_FALSE(parse_start_api(other.payload()));
}

TEST(PlaceOrderLayout, DecodesTheFieldsOfEachVersion) {
    testing::OrderFields fields;
    fields.type = "LMT";
    fields.lmt = "101.25";
    fields.cash_qty = "250";
    fields.transmit = "";
    const auto payload = testing::place_order_193(42, fields).payload();
    const OrderTicket t = decode_place_order(payload, 193);
    EXPECT_EQ(t.order_id, 42);
    EXPECT_EQ(t.contract.symbol, "AAPL");
    EXPECT_EQ(t.order_type, "LMT");
    EXPECT_DOUBLE_EQ(t.lmt_price, 101.25);
    EXPECT_DOUBLE_EQ(t.cash_qty, 250.0);
    EXPECT_TRUE(t.transmit);  // empty reads as the API's default
    EXPECT_EQ(t.raw.size(), t.fields.size());
    EXPECT_EQ(t.fields.back().name, "manualOrderIndicator");
    // The 193 layout read as 176 has fields left over (faProfile is expected then, but the
    // later fields are missing at 176): the decoder must not misread them silently.
    const OrderTicket old = decode_place_order(payload, 176);
    EXPECT_NE(old.fields.back().name, "manualOrderIndicator");
    // A truncated message and text in a number field are decode errors, never a crash.
    EXPECT_THROW(decode_place_order(payload.substr(0, payload.size() / 2), 193), ::tandrel::tws::DecodeError);
    testing::OrderFields bad = fields;
    bad.lmt = "cheap";
    EXPECT_THROW(decode_place_order(testing::place_order_193(1, bad).payload(), 193), ::tandrel::tws::DecodeError);
}

TEST(HistoryParameters, BarSizesTwsKnows) {
    EXPECT_EQ(bar_seconds("1 min"), 60);
    EXPECT_EQ(bar_seconds("5 mins"), 300);
    EXPECT_EQ(bar_seconds("4 hours"), 14400);
    EXPECT_EQ(bar_seconds("1 day"), 86400);
    EXPECT_FALSE(bar_seconds("7 mins"));
    EXPECT_FALSE(bar_seconds("1 mins"));
}

TEST(HistoryDates, NewYorkTextsFollowDaylightSaving) {
    EXPECT_EQ(ny_date_time(1704465000), "20240105 09:30:00 US/Eastern");  // EST, UTC-5
    EXPECT_EQ(ny_date_time(1719495000), "20240627 09:30:00 US/Eastern");  // EDT, UTC-4
    EXPECT_EQ(utc_date_time(1704465000), "20240105 14:30:00 UTC");
}

}  // namespace
}  // namespace tandrel::sim::tws
