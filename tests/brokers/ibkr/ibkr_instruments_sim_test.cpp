// IBKRAdapter against tandrel-sim-tws over real sockets, on what an instrument is: every price it
// sends sits on the contract's tick (the simulator refuses off-tick prices with error 110), and an
// option or a future on a symbol is not a stock position of that symbol.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "brokers/ibkr/order_building.h"
#include "adapter_sim_fixture.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {
namespace {

using namespace std::chrono_literals;
using testing::config_for;
using testing::eventually;
using testing::options_for;
using testing::SimTws;

tws::Order limit_like(const std::string& action, double price) {
    tws::Order o;
    o.action = action;
    o.orderType = "LMT";
    o.totalQuantity = 1;
    o.lmtPrice = price;
    o.tif = "DAY";
    return o;
}

// The keys the simulator lists its holdings under (GET /accounts).
constexpr const char* kAaplCall = "AAPL OPT 20261218 200 C";
constexpr const char* kEsFuture = "ES FUT 20261218";

class IbkrInstruments : public testing::AdapterSimTest {
protected:
    void SetUp() override {
        AdapterSimTest::SetUp();
        if (IsSkipped()) return;
        // The order waits of the adapter (30 s for a resting order) pass in about a second.
        fast_clock(50ms);
    }
    // An AAPL call and an ES future (beside the AAPL shares a test sets), their contract ids
    // below the stock's: whichever order positions are kept in, a lookup by symbol alone would
    // meet the call first.
    void hold_derivatives() const {
        sim_->post("/positions", {{"symbol", "AAPL"}, {"sec_type", "OPT"}, {"expiry", "20261218"}, {"strike", 200},
                                  {"right", "C"}, {"multiplier", 100}, {"con_id", 1001}, {"quantity", 2}, {"avg_cost", 550.0},
                                  {"price", 6.10}});
        sim_->post("/positions", {{"symbol", "ES"}, {"sec_type", "FUT"}, {"expiry", "20261218"}, {"multiplier", 50},
                                  {"con_id", 1002}, {"quantity", 1}, {"avg_cost", 250000.0}, {"price", 5010.0}});
    }
    // Every order the simulator received, of every client.
    nlohmann::json all_orders() const { return sim_->orders(); }
};

TEST_F(IbkrInstruments, TheSimulatorRefusesAnOffTickPriceWithError110) {
    // The check the adapter must pass: a raw order at 190.123 is refused before it exists.
    tws::Connection c;
    c.connect("127.0.0.1", sim_->port(), 50, 5s);
    tws::Order order = limit_like("BUY", 190.123);
    c.place_order(stock_contract("AAPL"), order);
    ASSERT_TRUE(eventually([&] { return !sim_->orders(50).empty(); }));
    EXPECT_EQ(sim_->orders(50)[0].value("outcome", "").rfind("rejected", 0), 0u) << sim_->orders(50).dump();
}

TEST_F(IbkrInstruments, OffTickPricesGoOutOnTheTickAndAreAccepted) {
    sim_->post("/symbols", {{"symbol", "PENY"}, {"con_id", 7001}, {"min_tick", 0.01}, {"last", 0.5}, {"bid", 0.4999},
                            {"ask", 0.5001}, {"close", 0.5}, {"ticks", true}, {"live_data", true}});
    sim_->post("/symbols", {{"symbol", "NICK"}, {"con_id", 7002}, {"min_tick", 0.05}, {"last", 12.0}, {"bid", 11.95},
                            {"ask", 12.05}, {"close", 12.0}, {"ticks", true}, {"live_data", true}});
    sim_->set_position("AAPL", 10, 150);
    auto a = connected();
    struct Case {
        const char* symbol;
        const char* action;
        double sent, expected;
    };
    // Limits never fill worse than the master's price: a buy rounds down, a sell up.
    const Case limits[] = {{"AAPL", "BUY", 190.123, 190.12},
                           {"AAPL", "SELL", 195.005, 195.01},
                           {"PENY", "BUY", 0.12345, 0.1234},
                           {"NICK", "BUY", 11.33, 11.30}};
    for (const auto& c : limits) {
        SCOPED_TRACE(c.symbol);
        const std::size_t before = all_orders().size();
        a->place_order(c.symbol, c.action, 1, "LIMIT", c.sent);
        const auto sent = all_orders();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back()["order"]["lmtPrice"].get<double>(), c.expected);
        EXPECT_EQ(sent.back().value("outcome", ""), "accepted");
    }
    EXPECT_TRUE(logs_->contains("[IBKR] Precio de la orden BUY LMT AAPL ajustado al tick 0.01: lmtPrice 190.123 -> "
                                "190.12"))
        << ::testing::PrintToString(logs_->lines());

    // A stop signal: a sell stop rounds down, away from the market.
    model::TradeSignal stop;
    stop.symbol = "AAPL";
    stop.action = model::OrderAction::SELL;
    stop.order_type = model::OrderType::STOP;
    stop.quantity = 1;
    stop.stop_price = 180.017;
    a->execute_trade(stop);
    EXPECT_EQ(all_orders().back()["order"]["auxPrice"].get<double>(), 180.01);
    EXPECT_EQ(all_orders().back().value("outcome", ""), "accepted");

    // A bracket: entry and take-profit as limits, the stop-loss away from the market.
    const std::size_t before = all_orders().size();
    a->place_bracket_order("AAPL", model::OrderAction::BUY, 1, 189.123, 180.017, 200.011);
    const auto bracket = all_orders();
    ASSERT_EQ(bracket.size(), before + 3);
    EXPECT_EQ(bracket[before]["order"]["lmtPrice"].get<double>(), 189.12);
    EXPECT_EQ(bracket[before + 1]["order"]["auxPrice"].get<double>(), 180.01);
    EXPECT_EQ(bracket[before + 2]["order"]["lmtPrice"].get<double>(), 200.02);
    for (std::size_t i = before; i < bracket.size(); ++i) {
        EXPECT_EQ(bracket[i].value("outcome", "").rfind("accepted", 0), 0u) << bracket[i].dump();
    }

    // A stop update for the long: down to the tick.
    ASSERT_TRUE(a->update_trailing_stop("AAPL", 185.005));
    ASSERT_TRUE(eventually([&] { return all_orders().size() == before + 4; }));
    EXPECT_EQ(all_orders().back()["order"]["auxPrice"].get<double>(), 185.0);
    EXPECT_EQ(all_orders().back().value("outcome", ""), "accepted");

    for (const auto& o : all_orders()) EXPECT_EQ(o.value("outcome", "").rfind("rejected", 0), std::string::npos);
    EXPECT_FALSE(logs_->contains("minimum price variation"));
}

TEST_F(IbkrInstruments, AnOptionBesideTheStockIsNotAStockPosition) {
    hold_derivatives();
    sim_->set_position("AAPL", 10, 150);
    auto a = connected();

    const auto positions = a->get_positions();
    ASSERT_TRUE(positions.has_value());
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].symbol, "AAPL");
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, 10);
    EXPECT_DOUBLE_EQ((*positions)[0].entry_price, 150.0);
    const auto cached = a->cache_snapshot().positions;
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_DOUBLE_EQ(cached[0].quantity, 10);
    EXPECT_TRUE(logs_->contains("OPT no es una acción: no se toca"));
    EXPECT_TRUE(logs_->contains("FUT no es una acción: no se toca"));

    // The price of AAPL is the stock's, not the call's 6.10.
    const auto price = a->get_current_price("AAPL");
    ASSERT_TRUE(price.has_value());
    EXPECT_GT(*price, 100.0);

    // Closing AAPL closes the shares and nothing else.
    const auto closed = a->close_position("AAPL");
    ASSERT_TRUE(closed.success) << closed.message;
    EXPECT_DOUBLE_EQ(closed.filled_quantity, 10);
    ASSERT_EQ(all_orders().size(), 1u);
    EXPECT_EQ(all_orders()[0]["order"]["secType"], "STK");
    EXPECT_DOUBLE_EQ(all_orders()[0]["order"]["totalQuantity"].get<double>(), 10);
    EXPECT_TRUE(eventually([&] { return sim_->position("AAPL") == 0; }));
    EXPECT_DOUBLE_EQ(sim_->position(kAaplCall), 2);
    EXPECT_DOUBLE_EQ(sim_->position(kEsFuture), 1);

    // With the shares gone, the call is not an AAPL position for any later step either.
    EXPECT_TRUE(a->get_positions().value().empty());
    EXPECT_EQ(a->close_position("AAPL").message, "Position AAPL already closed");
    EXPECT_FALSE(a->update_trailing_stop("AAPL", 185.0));
    EXPECT_TRUE(a->emergency_close_symbol("AAPL"));
    EXPECT_TRUE(logs_->contains("[EMERGENCY] No hay posicion para AAPL"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(all_orders().size(), 1u);
    EXPECT_DOUBLE_EQ(sim_->position(kAaplCall), 2);
}

TEST_F(IbkrInstruments, WithoutDedicatedClientsTheCloseLeavesTheOptionToo) {
    hold_derivatives();
    sim_->set_position("AAPL", 4, 150);
    auto a = connected(config_for(1, false, false));  // main connection only, simple liquidation
    const auto closed = a->close_position("AAPL");
    ASSERT_TRUE(closed.success) << closed.message;
    ASSERT_EQ(all_orders().size(), 1u);
    EXPECT_EQ(all_orders()[0]["order"]["secType"], "STK");
    EXPECT_DOUBLE_EQ(all_orders()[0]["order"]["totalQuantity"].get<double>(), 4);
    EXPECT_DOUBLE_EQ(sim_->position(kAaplCall), 2);
}

class InstrumentLiquidation : public IbkrInstruments, public ::testing::WithParamInterface<bool> {};

// The liquidation empties the whole account: options and futures go too, each on its own contract.
TEST_P(InstrumentLiquidation, ClosesEveryPositionOnItsOwnContract) {
    const bool emergency = GetParam();
    hold_derivatives();
    sim_->set_position("AAPL", 10, 150);
    auto a = connected(config_for(1, true, emergency));
    const auto r = a->emergency_liquidate_all();
    EXPECT_TRUE(r.success) << ::testing::PrintToString(r.errors);
    EXPECT_EQ(r.positions_closed, 3);
    EXPECT_TRUE(eventually([&] {
        return sim_->position("AAPL") == 0 && sim_->position(kAaplCall) == 0 && sim_->position(kEsFuture) == 0;
    })) << sim_->get("/accounts").dump();
    std::map<std::string, double> by_type;
    for (const auto& o : all_orders()) {
        const auto& order = o["order"];
        by_type[order.value("secType", "")] += order.value("totalQuantity", 0.0);
        EXPECT_EQ(order.value("action", ""), "SELL");
        if (order.value("secType", "") != "STK") {
            EXPECT_NE(order.value("conId", 0LL), 0LL) << o.dump();
        }
    }
    EXPECT_EQ(by_type, (std::map<std::string, double>{{"FUT", 1.0}, {"OPT", 2.0}, {"STK", 10.0}}));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, InstrumentLiquidation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EmergencyClient" : "MainConnection"; });

}  // namespace
}  // namespace tandrel::brokers::ibkr
