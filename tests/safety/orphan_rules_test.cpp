// The orphan records' rules: the P&L percent of long and short orphans, the quantity of a profit
// step (half to even, at least one unit), the broker names that enter the keys, and the registry's
// keys, removals and recently-transferred window.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "safety/orphan_close_route.h"
#include "safety/orphan_position.h"
#include "safety/orphan_registry.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono_literals;

TEST(OrphanRules, PnlPercentOfLongAndShort) {
    struct Case {
        const char* direction;
        double entry;
        std::optional<double> price;
        std::optional<double> pnl;
    };
    const Case cases[] = {
        {"LONG", 100.0, 100.5, 0.5},  {"LONG", 100.0, 98.0, -2.0}, {"SHORT", 50.0, 49.75, 0.5},
        {"SHORT", 50.0, 51.0, -2.0},  {"LONG", 100.0, std::nullopt, std::nullopt},
        {"LONG", 0.0, 10.0, std::nullopt},
    };
    for (const Case& c : cases) {
        OrphanPosition o = make_orphan("X", 10, c.direction, c.entry, "IBKR", c.price, -2.0);
        const auto pnl = o.calculate_pnl_percent();
        ASSERT_EQ(pnl.has_value(), c.pnl.has_value()) << c.direction << " " << c.entry;
        if (pnl) EXPECT_NEAR(*pnl, *c.pnl, 1e-9) << c.direction << " " << c.entry;
    }
}

TEST(OrphanRules, StepQuantityRoundsHalfToEvenAndIsAtLeastOne) {
    struct Case {
        double original;
        double percent;
        double expected;
    };
    const Case cases[] = {{100, 33, 33}, {100, 34, 34}, {50, 33, 16} /* 16.5 */, {10, 33, 3}, {10, 34, 3},
                          {150, 33, 50} /* 49.5 */, {1, 33, 1}, {2, 10, 1}};
    for (const Case& c : cases) {
        const OrphanPosition o = make_orphan("X", c.original, "LONG", 10, "IBKR", std::nullopt, -2.0);
        EXPECT_EQ(o.get_close_quantity_for_percentage(c.percent), c.expected) << c.original << " x " << c.percent;
    }
}

TEST(OrphanRules, BrokerNamesAreNormalisedBeforeTheyEnterAKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "UNKNOWN"},         {"ibkr", "IBKR"}, {" mt5 ", "MT5"},  {"MULTI:MT5", "MT5"},
        {"multi:ibkr", "IBKR"}, {"MULTI", "IBKR"}, {"MultiBrokerManager", "IBKR"}, {"UNKNOWN", "UNKNOWN"},
    };
    for (const auto& [raw, normalised] : cases) EXPECT_EQ(normalize_broker_for_key(raw), normalised) << raw;
    EXPECT_EQ(match_key("AAPL", "IBKR", "LONG"), "AAPL_IBKR_LONG");
    EXPECT_EQ(transfer_key("tsla", "mt5", "short"), "TSLA|MT5|SHORT");
    EXPECT_EQ(take_profit_code(0.5), "take_profit_0.5");
    EXPECT_EQ(take_profit_code(1.0), "take_profit_1.0");
}

TEST(OrphanRules, OnlyARealFillCountsAsAClose) {
    struct Case {
        const char* name;
        bool success;
        model::OrderStatus status;
        double filled;
        bool closed;
    };
    const Case cases[] = {
        {"filled", true, model::OrderStatus::FILLED, 10, true},
        {"filled_without_a_quantity", true, model::OrderStatus::FILLED, 0, true},
        {"partly_filled", true, model::OrderStatus::PARTIALLY_FILLED, 4, true},
        {"accepted_not_filled", true, model::OrderStatus::SUBMITTED, 0, false},
        {"pending", true, model::OrderStatus::PENDING, 0, false},
        {"failed", false, model::OrderStatus::REJECTED, 0, false},
        {"failed_with_a_stray_quantity", false, model::OrderStatus::CANCELLED, 3, false},
    };
    for (const Case& c : cases) {
        model::TradeExecution e;
        e.success = c.success;
        e.status = c.status;
        e.filled_quantity = c.filled;
        EXPECT_EQ(execution_filled(e), c.closed) << c.name;
    }
}

TEST(OrphanRegistry, KeysCountUpAndStayUniqueForOneSymbol) {
    OrphanRegistry registry("run1");
    const std::string a = registry.add(make_orphan("KLAC", 5, "SHORT", 700, "IBKR", std::nullopt, -2.0));
    const std::string b = registry.add(make_orphan("KLAC", 3, "SHORT", 700, "MT5", std::nullopt, -2.0));
    EXPECT_EQ(a, "KLAC_IBKR_SHORT_0");
    EXPECT_EQ(b, "KLAC_MT5_SHORT_1");
    EXPECT_EQ(registry.find(a)->ref_base, "tdl-orph-run1-0");
    EXPECT_EQ(registry.of_symbol("KLAC").size(), 2u);
    const auto removal = registry.remove(a);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->left_of_symbol, 1u);
    EXPECT_EQ(removal->total, 1u);
    EXPECT_FALSE(registry.remove(a));
    EXPECT_EQ(registry.add(make_orphan("KLAC", 5, "SHORT", 700, "IBKR", std::nullopt, -2.0)), "KLAC_IBKR_SHORT_2");
}

TEST(OrphanRegistry, WorkIsExclusiveAndAClaimWaitsForIt) {
    platform::ManualClock clock(platform::WallTime{} + 1000h);
    platform::ScopedClock installed(clock);
    OrphanRegistry registry("r");
    const std::string key = registry.add(make_orphan("AAPL", 100, "LONG", 100, "IBKR", std::nullopt, -2.0));
    auto owned = registry.begin_work(key);
    ASSERT_TRUE(owned);
    EXPECT_FALSE(registry.begin_work(key)) << "a second worker on the same orphan";
    // Busy: a claim that may not wait gives up and leaves the orphan unclaimed.
    EXPECT_FALSE(registry.claim_symbol("AAPL", 0s));
    owned->quantity_remaining = 67;
    registry.end_work(*owned);
    auto claimed = registry.claim_symbol("AAPL", 0s);
    ASSERT_TRUE(claimed);
    ASSERT_EQ(claimed->size(), 1u);
    EXPECT_EQ((*claimed)[0].quantity_remaining, 67);
    EXPECT_FALSE(registry.begin_work(key)) << "the monitor starts nothing on a claimed orphan";
    registry.release_claims("AAPL");
    EXPECT_TRUE(registry.begin_work(key));
}

TEST(OrphanRegistry, RecentlyTransferredLastsTwoMinutes) {
    OrphanRegistry registry("r");
    const platform::WallTime t0 = platform::WallTime{} + 1000h;
    registry.note_transferred("TSLA|MT5|SHORT", t0);
    EXPECT_TRUE(registry.recently_transferred("TSLA|MT5|SHORT", t0 + 60s));
    EXPECT_TRUE(registry.recently_transferred("TSLA|MT5|SHORT", t0 + 120s));
    EXPECT_FALSE(registry.recently_transferred("TSLA|IBKR|SHORT", t0 + 60s));
    EXPECT_FALSE(registry.recently_transferred("TSLA|MT5|SHORT", t0 + 121s));
}

}  // namespace
}  // namespace tandrel::safety
