// Prices on the instrument's tick and the kinds of instrument behind positions: the pure parts.
#include <gtest/gtest.h>

#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/mapping.h"
#include "brokers/ibkr/price_ticks.h"
#include "test_support.h"

namespace tandrel::brokers::ibkr {
namespace {

constexpr auto kDown = TickRounding::down;
constexpr auto kUp = TickRounding::up;

TEST(PriceTicks, TickForAPrice) {
    struct Case {
        double price;
        std::optional<double> min_tick;
        double tick;
    };
    const Case cases[] = {
        {190.0, std::nullopt, 0.01}, {1.0, std::nullopt, 0.01},     {0.9999, std::nullopt, 0.0001},
        {190.0, 0.05, 0.05},         {0.5, 0.01, 0.0001},           {0.5, 0.00005, 0.00005},
        {190.0, 0.0, 0.01},          {190.0, tws::kUnsetDouble, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.price << " tick " << c.min_tick.value_or(-1));
        EXPECT_DOUBLE_EQ(tick_for(c.price, c.min_tick), c.tick);
    }
}

TEST(PriceTicks, RoundToTickInTheGivenDirection) {
    struct Case {
        double price, tick;
        TickRounding way;
        double expected;
    };
    const Case cases[] = {
        {190.123, 0.01, kDown, 190.12},  {190.123, 0.01, kUp, 190.13},   {190.12, 0.01, kDown, 190.12},
        {190.12, 0.01, kUp, 190.12},     {190.1, 0.01, kUp, 190.1},      {0.12345, 0.0001, kDown, 0.1234},
        {0.12345, 0.0001, kUp, 0.1235},  {12.33, 0.05, kDown, 12.30},    {12.33, 0.05, kUp, 12.35},
        {12.35, 0.05, kDown, 12.35},     {185.005, 0.01, kDown, 185.0},  {0.00004, 0.0001, kDown, 0.0001},
        {3.0, 0.25, kUp, 3.0},           {3.1, 0.25, kUp, 3.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.price << " on " << c.tick);
        // Exactly the decimal, as it will read on the wire.
        EXPECT_EQ(round_to_tick(c.price, c.tick, c.way), c.expected);
    }
    EXPECT_EQ(round_to_tick(tws::kUnsetDouble, 0.01, kDown), tws::kUnsetDouble);
    EXPECT_EQ(round_to_tick(0.0, 0.01, kUp), 0.0);
    EXPECT_EQ(round_to_tick(-1.234, 0.01, kUp), -1.234);
}

TEST(PriceTicks, EveryPriceOfAnOrderKeepsItsMeaning) {
    struct Case {
        const char* type;
        const char* action;
        double lmt, aux;
        std::optional<double> min_tick;
        double want_lmt, want_aux;
    };
    const double unset = tws::kUnsetDouble;
    const Case cases[] = {
        // limits: never a worse fill than the master's price
        {"LMT", "BUY", 190.123, unset, 0.01, 190.12, unset},
        {"LMT", "SELL", 190.123, unset, 0.01, 190.13, unset},
        {"LMT", "BUY", 12.33, unset, 0.05, 12.30, unset},
        {"LMT", "BUY", 0.12345, unset, 0.01, 0.1234, unset},
        {"LMT", "BUY", 190.129, unset, std::nullopt, 190.12, unset},
        // stops: away from the market they protect, never triggered before the master's price
        {"STP", "SELL", unset, 180.017, 0.01, unset, 180.01},
        {"STP", "BUY", unset, 200.011, 0.01, unset, 200.02},
        {"STP LMT", "SELL", 179.995, 180.017, 0.01, 180.0, 180.01},
        // trailing amounts: never tighter
        {"TRAIL", "SELL", unset, 2.504, 0.01, unset, 2.51},
        {"TRAIL", "BUY", unset, 2.5, 0.05, unset, 2.5},
        {"TRAIL", "SELL", unset, 0.12341, 0.01, unset, 0.1235},
        // market orders carry no price
        {"MKT", "BUY", unset, unset, 0.01, unset, unset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.action << " " << c.lmt << " " << c.aux);
        tws::Order o;
        o.orderType = c.type;
        o.action = c.action;
        o.lmtPrice = c.lmt;
        o.auxPrice = c.aux;
        align_order_prices(o, "AAPL", c.min_tick);
        EXPECT_EQ(o.lmtPrice, c.want_lmt);
        EXPECT_EQ(o.auxPrice, c.want_aux);
    }
}

TEST(PriceTicks, OneLogLineForAnOrderWhosePricesMovedAndNoneOtherwise) {
    testing::LogCapture logs;
    tws::Order bracket_stop;
    bracket_stop.orderType = "STP LMT";
    bracket_stop.action = "SELL";
    bracket_stop.lmtPrice = 179.995;
    bracket_stop.auxPrice = 180.017;
    align_order_prices(bracket_stop, "AAPL", 0.01);
    ASSERT_EQ(logs->count("ajustado al tick"), 1);
    EXPECT_TRUE(logs->contains("[IBKR] Precio de la orden SELL STP LMT AAPL ajustado al tick 0.01: lmtPrice 179.995 "
                               "-> 180, auxPrice 180.017 -> 180.01"))
        << ::testing::PrintToString(logs->lines());
    tws::Order on_tick;
    on_tick.orderType = "LMT";
    on_tick.action = "BUY";
    on_tick.lmtPrice = 190.12;
    align_order_prices(on_tick, "AAPL", 0.01);
    EXPECT_EQ(logs->count("ajustado al tick"), 1);
}

TEST(PriceTicks, TheTickReadForASymbolIsKept) {
    EXPECT_FALSE(known_min_tick("TICKS-UNIT-A").has_value());
    remember_min_tick("TICKS-UNIT-A", 0.05);
    remember_min_tick("TICKS-UNIT-A", 0.0);  // a details record without a tick changes nothing
    remember_min_tick("TICKS-UNIT-A", tws::kUnsetDouble);
    EXPECT_EQ(known_min_tick("TICKS-UNIT-A"), 0.05);
    EXPECT_FALSE(known_min_tick("TICKS-UNIT-B").has_value());
}

tws::Contract contract(long long con_id, const char* symbol, const char* sec_type) {
    tws::Contract c;
    c.conId = con_id;
    c.symbol = symbol;
    c.secType = sec_type;
    return c;
}

TEST(Instruments, OnlyStocksAreStockPositions) {
    EXPECT_TRUE(is_stock(contract(1, "AAPL", "STK")));
    EXPECT_TRUE(is_stock(contract(1, "AAPL", "")));
    for (const char* other : {"OPT", "FUT", "FOP", "CASH", "WAR", "BOND", "CFD"}) {
        EXPECT_FALSE(is_stock(contract(1, "AAPL", other))) << other;
    }
    testing::LogCapture logs;
    EXPECT_TRUE(is_stock_of(contract(1, "AAPL", "STK"), "AAPL"));
    EXPECT_FALSE(is_stock_of(contract(1, "AAPL", "STK"), "MSFT"));
    tws::Contract call = contract(7001, "AAPL", "OPT");
    call.localSymbol = "AAPL  261218C00200000";
    EXPECT_FALSE(is_stock_of(call, "AAPL"));
    EXPECT_FALSE(is_stock_of(call, "AAPL"));
    EXPECT_EQ(logs->count("no es una acción: no se toca"), 1);  // once per instrument
    EXPECT_TRUE(logs->contains("[IBKR] posición AAPL (AAPL  261218C00200000) OPT no es una acción: no se toca"));
    EXPECT_FALSE(is_stock_of(contract(7002, "AAPL", "FUT"), "AAPL"));
    EXPECT_EQ(logs->count("no es una acción: no se toca"), 2);
}

TEST(Instruments, AnOptionOrAFutureOnASymbolIsNotItsStockPosition) {
    auto held = [](tws::Contract c, double pos, double avg) {
        tws::Position p;
        p.account = "DU1";
        p.contract = std::move(c);
        p.position = pos;
        p.avgCost = avg;
        return p;
    };
    auto line = [](tws::Contract c, double pos, double market, double upnl) {
        tws::PortfolioItem p;
        p.account = "DU1";
        p.contract = std::move(c);
        p.position = pos;
        p.marketPrice = market;
        p.averageCost = 550.0;
        p.unrealizedPNL = upnl;
        return p;
    };
    // The option's line comes first and, by symbol, would have priced the stock at 6.10.
    const std::vector<tws::Position> stream = {held(contract(9001, "AAPL", "OPT"), 2, 550.0),
                                               held(contract(0, "AAPL", "STK"), 10, 150.0),
                                               held(contract(9002, "ES", "FUT"), 1, 250000.0),
                                               held(contract(0, "MSFT", ""), -3, 400.0)};
    const std::vector<tws::PortfolioItem> lines = {line(contract(9001, "AAPL", "OPT"), 2, 6.10, 670.0),
                                                   line(contract(0, "AAPL", "STK"), 10, 190.0, 400.0),
                                                   line(contract(9002, "ES", "FUT"), 1, 5010.0, 500.0)};
    const auto positions = positions_from_streams(stream, lines, "DU1");
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].symbol, "AAPL");
    EXPECT_DOUBLE_EQ(positions[0].quantity, 10);
    EXPECT_DOUBLE_EQ(positions[0].current_price, 190.0);
    EXPECT_DOUBLE_EQ(positions[0].unrealized_pnl, 400.0);
    EXPECT_EQ(positions[1].symbol, "MSFT");

    const auto from_lines = positions_from_portfolio(lines, "DU1");
    ASSERT_EQ(from_lines.size(), 1u);
    EXPECT_DOUBLE_EQ(from_lines[0].quantity, 10);
    EXPECT_DOUBLE_EQ(from_lines[0].current_price, 190.0);

    const auto cached = cached_positions(stream);
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0].symbol, "AAPL");
    EXPECT_DOUBLE_EQ(cached[0].quantity, 10);
    EXPECT_EQ(cached[1].symbol, "MSFT");
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
