// The multi-broker manager over tandrel-sim-tws and tandrel-sim-mt5 at once: sizing from two
// capitals, the per-broker price veto, one broker refusing while the other fills (one order per
// broker, never sent again), closes of what each broker holds, the emergency liquidation, working
// orders and cancels, and the merged views with one broker down. A broker answering after the
// limit is in the concurrency suite.

#include "multi_sim_fixture.h"

namespace tandrel::brokers::multi::testing {
namespace {

using namespace std::chrono_literals;
using model::OrderFailure;

// ---------------------------------------------------------------------------------------------
// Sizing: what each simulator was sent.

struct SizingCase {
    std::string name;
    // Proportional mode weighs Interactive Brokers by its buying power, and capital-independent
    // mode uses its balance. The two differ in the cases that need to tell which one was read.
    double ibkr_balance, ibkr_buying_power, mt5_balance;
    double quantity;                  // the signal's total (proportional mode)
    model::PlaceOrderExtras extras;   // capital_pct and price: capital-independent mode
    // An empty list means that broker must receive no order at all, which is not the same as an
    // order for zero.
    std::vector<double> ibkr_sent;    // the quantities each broker was sent
    std::vector<double> mt5_sent;
    std::vector<std::string> logged;  // lines the case must log
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of SizingCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const SizingCase& c, std::ostream* os) { *os << c.name; }

class Sizing : public MultiSimTest, public ::testing::WithParamInterface<SizingCase> {};

// The quantities are read back from the simulators, not from the result, so the test sees what
// each broker was really sent after its adapter's own rounding.
TEST_P(Sizing, EachBrokerIsSentItsOwnQuantity) {
    const auto& c = GetParam();
    set_capitals(c.ibkr_balance, c.ibkr_buying_power, c.mt5_balance);
    auto& m = connected();
    const model::OrderResult r = m.place_order("AAPL", "BUY", c.quantity, "MARKET", std::nullopt, c.extras);
    EXPECT_TRUE(r.succeeded()) << r.message.value_or("");
    EXPECT_EQ(ibkr_quantities(), c.ibkr_sent);
    EXPECT_EQ(mt5_volumes(), c.mt5_sent);
    for (const auto& line : c.logged) EXPECT_TRUE(logs_->contains(line)) << line;
}

// In the first case 89% of 7786 is 6929.54, cut to 6929, and the last broker takes the remainder,
// 857, so the parts add up to the total. One share split evenly leaves ibkr with 0, so it is
// skipped and mt5 gets the whole share. In the capital-independent case each broker is sized
// alone: 100,000 x 3% / 40 = 75 and 5,000 x 3% / 40 = 3.75.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sizing,
    ::testing::Values(
        SizingCase{"proportional_7786_by_089_011", 500'000, 890'000, 110'000, 7786, {}, {6929}, {857},
                   {"[MULTI-BROKER] [INFO] Modo PROPORCIONAL | Cantidad total: 7786 | Capital total: $1,000,000.00",
                    "[MULTI-BROKER] [INFO] ibkr: 6929 acciones (89.0%) | Capital: $890,000.00",
                    "[MULTI-BROKER] [INFO] mt5: 857 acciones (11.0%) | Capital: $110,000.00"}},
        SizingCase{"one_share_halved_skips_the_first", 100'000, 100'000, 100'000, 1, {}, {}, {1},
                   {"[MULTI-BROKER] [WARN] ibkr: Cantidad=0, omitiendo"}},
        // Without a reference price the Interactive Brokers adapter places a fraction as whole shares.
        SizingCase{"fractional_total_split_to_6_decimals", 30'000, 30'000, 70'000, 10.5, {}, {3}, {7.35},
                   {"[MULTI-BROKER] [EXEC] Ejecutando en ibkr: BUY 3.15 AAPL",
                    "[MULTI-BROKER] [EXEC] Ejecutando en mt5: BUY 7.35 AAPL"}},
        SizingCase{"capital_independent_with_a_small_mt5_account", 100'000, 400'000, 5'000, 0,
                   {0.03, 40.0, std::nullopt}, {75}, {3.75},
                   {"[MULTI-BROKER] [INFO] Modo CAPITAL INDEPENDIENTE | capital_pct=3.0000% | precio=$40.00",
                    "[MULTI-BROKER] [INFO] ibkr: capital=$100,000 x 3.0000% = $3,000 → 75 acciones",
                    "[MULTI-BROKER] [INFO] mt5: capital=$5,000 x 3.0000% = $150 → 3.75 acciones"}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The price gate: each broker against the master's price.

struct VetoCase {
    std::string name;
    std::string action;
    double ibkr_price, mt5_price;  // 0: that broker's feed is silent (no price)
    // Compared in the order the result lists the vetoes.
    std::vector<std::string> vetoed;
    // Must be written in alphabetical order, because the test sorts the brokers found before
    // comparing.
    std::vector<std::string> executed;
};

void PrintTo(const VetoCase& c, std::ostream* os) { *os << c.name; }

class Veto : public MultiSimTest, public ::testing::WithParamInterface<VetoCase> {};

TEST_P(Veto, ABrokerQuotingAgainstTheTradeGetsNoOrder) {
    const auto& c = GetParam();
    set_capitals(100'000, 100'000, 100'000);
    // A sell case starts with 50 shares held at both brokers, so that each has something to sell
    // and only the price can keep one of them out.
    if (c.action == "SELL") {
        tws_->set_position("AAPL", 50, 190);
        mt5_->post("/positions", Json{{"symbol", "AAPL"}, {"type", "buy"}, {"volume", 50}, {"price_open", 190}});
    }
    if (c.ibkr_price > 0) {
        tws_->post("/prices", {{"symbol", "AAPL"}, {"last", c.ibkr_price}});
    } else {
        tws_->post("/faults/no-ticks", {{"symbol", "AAPL"}, {"enabled", true}});
        fast_clock(10ms);  // the price waits that find nothing pass fast
    }
    mt5_->post("/prices", Json{{"symbol", "AAPL"}, {"mid", c.mt5_price}});
    auto& m = connected();
    // The quantity is 0 because the size comes from the extras: 1% of the capital at a price of
    // 190. The third value is the master's reference price, which turns the veto on; without it no
    // broker is compared.
    const model::OrderResult r =
        m.place_order("AAPL", c.action, 0, "MARKET", std::nullopt, {0.01, 190.0, 190.0});
    std::vector<std::string> vetoed;
    for (const auto& v : r.vetoed_brokers.value_or({})) {
        vetoed.push_back(v.broker);
        EXPECT_DOUBLE_EQ(v.reference_price, 190.0);
        // The deviation is positive when the price is against the trade, whichever way the trade
        // goes, so a sell quoted below the reference passes this check as well.
        EXPECT_GT(v.deviation_pct, MAX_BROKER_DEVIATION_PCT);
    }
    EXPECT_EQ(vetoed, c.vetoed);
    std::vector<std::string> executed;
    for (const auto& f : r.fills_by_broker.value_or({})) executed.push_back(f.broker);
    // Sorted so that the comparison does not depend on the order in which the brokers' fills are
    // listed.
    std::sort(executed.begin(), executed.end());
    EXPECT_EQ(executed, c.executed);
    const bool ibkr_vetoed = std::find(vetoed.begin(), vetoed.end(), "ibkr") != vetoed.end();
    const bool mt5_vetoed = std::find(vetoed.begin(), vetoed.end(), "mt5") != vetoed.end();
    // A vetoed broker must have received nothing, and the other exactly one order, so neither a
    // missed veto nor a second send can pass.
    EXPECT_EQ(ibkr_orders().size(), ibkr_vetoed ? 0u : 1u);
    EXPECT_EQ(mt5_orders().size(), mt5_vetoed ? 0u : 1u);
}

// Only a price on the wrong side counts. Buying at 190.50 against 190.00 is about 0.26% too dear
// and is vetoed, while 189.70 is cheaper than the master's price and goes through. In the sell
// case 189.50 is vetoed and 190.40 is not. A difference of 0.10, about 0.05%, is within the limit,
// and a broker with no price at all still gets its order.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veto,
    ::testing::Values(VetoCase{"buy_ibkr_above_vetoed", "BUY", 190.50, 189.70, {"ibkr"}, {"mt5"}},
                      VetoCase{"sell_mt5_below_vetoed", "SELL", 190.40, 189.50, {"mt5"}, {"ibkr"}},
                      VetoCase{"both_within_range", "BUY", 190.10, 189.90, {}, {"ibkr", "mt5"}},
                      VetoCase{"no_price_is_not_a_veto", "BUY", 0, 190.60, {"mt5"}, {"ibkr"}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// One broker refuses, the other fills: success, each part with its own failure, one order each.

struct RefusalCase {
    std::string name;
    std::string symbol;
    // Takes the base fixture because Refusal is declared further down; the cases cast it back to
    // reach the simulators.
    std::function<void(MultiSimTest&)> refuse;
    std::string refusing;              // the broker that refuses
    OrderFailure failure;              // its part's kind
    // An order the broker refuses still counts, as it reached the simulator. The count is 0 only
    // when the adapter stops before sending.
    std::size_t ibkr_orders, mt5_orders;  // what each simulator received
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The accessors are public because the cases' lambdas are not members of the fixture and could not
// otherwise reach its simulators.
class Refusal : public MultiSimTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    ibkr::testing::SimTws& tws() { return *tws_; }
    ::tandrel::mt5::testing::SimMt5& mt5() { return *mt5_; }
};

TEST_P(Refusal, TheOtherBrokerStillFillsAndNothingIsSentAgain) {
    const auto& c = GetParam();
    set_capitals(100'000, 100'000, 100'000);
    auto& m = connected();
    // The refusal is set up after connecting, so it affects the order and not the connection.
    c.refuse(*this);
    // Equal capitals split the 2 shares into 1 for each broker, which is why the total filled
    // further down is 1.
    const model::OrderResult r = m.place_order_ref(c.symbol, "BUY", 2, "MARKET", std::nullopt, {}, "tdl-5-1");
    const std::string filling = c.refusing == "ibkr" ? "mt5" : "ibkr";
    EXPECT_TRUE(r.succeeded());
    // One fill makes the whole order a success with no failure kind. The refusal shows only in the
    // message and in the refusing broker's own part, so a caller that needs it must look there.
    EXPECT_EQ(r.failure, OrderFailure::none);
    EXPECT_EQ(r.status.value_or(""), "FILLED");
    EXPECT_EQ(r.message.value_or(""), "Parcial: OK en ['" + filling + "'], FAIL en ['" + c.refusing + "']");
    // The two numbers count the brokers that succeeded and those that failed; a close that works
    // on both gives MULTI_2_0.
    EXPECT_EQ(r.order_id.value_or(""), "MULTI_1_1");
    EXPECT_DOUBLE_EQ(r.filled_quantity.value_or(0), 1);
    EXPECT_EQ(r.brokers_executed.value_or({}), std::vector<std::string>{filling});
    const auto fills = r.fills_by_broker.value_or({});
    ASSERT_NE(fill_of(fills, c.refusing), nullptr);
    EXPECT_FALSE(fill_of(fills, c.refusing)->success);
    EXPECT_EQ(fill_of(fills, c.refusing)->failure, c.failure);
    EXPECT_FALSE(fill_of(fills, c.refusing)->message.empty());
    ASSERT_NE(fill_of(fills, filling), nullptr);
    EXPECT_EQ(fill_of(fills, filling)->failure, OrderFailure::none);
    // The brokers' own counts prove that a refused order was not tried a second time and that the
    // filled one was not repeated.
    EXPECT_EQ(ibkr_orders().size(), c.ibkr_orders);
    EXPECT_EQ(mt5_orders().size(), c.mt5_orders);
    // Both brokers' orders carry the signal's reference.
    for (const auto& o : ibkr_orders()) EXPECT_EQ(o["order"].value("orderRef", ""), "tdl-5-1");
    // MetaTrader has no separate reference field in this request, so the reference travels in the
    // order's comment.
    for (const auto& o : mt5_orders()) EXPECT_EQ(o["args"]["request"].value("comment", ""), "tdl-5-1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"ibkr_refuses_for_funds", "AAPL",
                    [](MultiSimTest& t) {
                        // This cast holds because these cases are run only by the Refusal suite,
                        // whose fixture is always a Refusal.
                        static_cast<Refusal&>(t).tws().post("/faults/reject",
                                                            {{"next", 1}, {"reason", "Insufficient buying power"}});
                    },
                    "ibkr", OrderFailure::rejected, 1, 1},
        RefusalCase{"mt5_has_no_money", "AAPL",
                    [](MultiSimTest& t) {
                        // 10019 is the return code for insufficient funds, which the adapter
                        // classes as rejected.
                        static_cast<Refusal&>(t).mt5().post("/faults", Json{{"call", "order_send"}, {"retcode", 10019}});
                    },
                    "mt5", OrderFailure::rejected, 1, 1},
        RefusalCase{"mt5_market_closed", "AAPL",
                    [](MultiSimTest& t) {
                        static_cast<Refusal&>(t).mt5().post("/symbols", Json{{"name", "AAPL"}, {"session_open", false}});
                    },
                    "mt5", OrderFailure::rejected, 1, 1},
        RefusalCase{"symbol_missing_on_mt5", "QQQ", [](MultiSimTest&) {}, "mt5", OrderFailure::rejected, 1, 0}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Closes: each broker closes what it holds.

TEST_F(MultiSimTest, APartialCloseTakesTheFractionOfEachBrokersOwnPosition) {
    // Only Interactive Brokers holds the symbol: 20% of 12 is 2.4, sent as 2 whole shares. A
    // broker without a position is skipped with a log line and does not turn the result into a
    // partial one.
    tws_->set_position("AAPL", 12, 180);
    auto& m = connected();
    const model::TradeExecution e = m.close_position_partial_ref("AAPL", 0.20, "tdl-12-1");
    EXPECT_TRUE(e.success) << e.message;
    EXPECT_EQ(e.message, "OK en ['ibkr']");
    EXPECT_EQ(ibkr_quantities(), std::vector<double>{2});
    EXPECT_EQ(ibkr_orders()[0]["order"].value("orderRef", ""), "tdl-12-1");
    EXPECT_TRUE(mt5_orders().empty());
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] mt5: sin posicion en AAPL, omitido del cierre parcial"));
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] ✅ ibkr: AAPL parcial 2/12 cerrado OK"));
}

TEST_F(MultiSimTest, ACloseWithAQuantitySendsThatQuantityToEveryBrokerHoldingTheSymbol) {
    tws_->set_position("AAPL", 12, 180);
    mt5_->post("/positions", Json{{"symbol", "AAPL"}, {"type", "buy"}, {"volume", 8}, {"price_open", 185}});
    auto& m = connected();
    // The quantity is not shared out: each holder is sent the full 5, so 10 shares are closed in
    // total. A caller that wants a total must divide it beforehand or close by fraction.
    const model::TradeExecution e = m.close_position("AAPL", 5);
    EXPECT_TRUE(e.success) << e.message;
    EXPECT_EQ(e.order_id.value_or(""), "MULTI_2_0");
    EXPECT_EQ(ibkr_quantities(), std::vector<double>{5});
    EXPECT_EQ(mt5_volumes(), std::vector<double>{5});

    // With no holder anywhere the close fails as an invalid request, and nothing is sent: the
    // order count below is still the 1 from the first close.
    const model::TradeExecution none = m.close_position("MSFT");
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message, "No se encontro posicion MSFT en ningun broker");
    EXPECT_EQ(none.failure, OrderFailure::invalid_request);
    EXPECT_EQ(ibkr_orders().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Liquidation and views with one broker down.

TEST_F(MultiSimTest, EmergencyLiquidationClosesTheReachableBrokerAndNamesTheOther) {
    tws_->set_position("AAPL", 10, 180);
    tws_->set_position("MSFT", 4, 400);
    // A short position, so the liquidation must also buy back and not only sell.
    tws_->set_position("TSLA", -3, 250);
    fast_clock(20ms);  // the Interactive Brokers liquidation waits seconds on the clock
    auto& m = connected();
    // The terminal stops after a successful connect, so the manager still counts mt5 among its
    // brokers and has to try reconnecting.
    mt5_->post("/terminal", Json{{"running", false}});
    const model::EmergencyLiquidationResult r = m.emergency_liquidate_all();
    // Success does not mean every broker was reached: the unreachable one appears only in the
    // errors, which a caller must read before assuming that nothing is left open.
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.positions_closed, 3);
    EXPECT_NE(std::find(r.errors.begin(), r.errors.end(), "mt5: No se pudo reconectar"), r.errors.end());
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] [WARN] mt5 NO CONECTADO - Intentando reconectar..."));
    EXPECT_TRUE(logs_->contains("   Posiciones cerradas: 3"));
    EXPECT_EQ(tws_->position("AAPL"), 0);
    EXPECT_EQ(tws_->position("TSLA"), 0);
    EXPECT_TRUE(mt5_orders().empty());
}

TEST_F(MultiSimTest, MergedViewsTagEachBrokerAndTellAnUnreadBrokerFromAnEmptyOne) {
    tws_->set_position("AAPL", 5, 180);
    mt5_->post("/positions", Json{{"symbol", "AAPL"}, {"type", "buy"}, {"volume", 2}, {"price_open", 185}});
    set_capitals(100'000, 100'000, 100'000);
    // Set before connecting, because the mixed-mode warning is logged while the manager connects.
    mt5_->post("/account", Json{{"trade_mode", "real"}});
    auto& m = connected();
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] [OK] 2/2 brokers conectados"));
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] ⚠️ MODO MIXTO detectado: {'ibkr': 'PAPER', 'mt5': 'LIVE'}"));
    // With mixed modes the single answer is PAPER even though mt5 is live; the broker_modes entry
    // of the health status tells them apart.
    EXPECT_EQ(m.get_trading_mode(), model::TradingMode::PAPER);

    const auto both = m.get_positions();
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].broker, "ibkr");
    EXPECT_EQ((*both)[1].broker, "mt5");
    EXPECT_FALSE(m.last_positions_error());
    const auto account = m.get_account_info();
    ASSERT_TRUE(account);
    // Each account holds about 100,000, so only a figure that merges both can be larger.
    EXPECT_GT(account->balance, 100'000);
    // Cleared so that the two log checks below see only the lines of this price lookup.
    logs_->clear();
    const auto held = m.get_current_price("AAPL");  // from the position, no broker asked
    ASSERT_TRUE(held);
    EXPECT_GT(*held, 0);
    EXPECT_TRUE(logs_->contains("de posicion existente"));
    EXPECT_FALSE(logs_->contains("Intentando obtener precio"));
    const auto health = m.get_health_status();
    EXPECT_EQ(health["active_brokers"], nlohmann::ordered_json::array({"ibkr", "mt5"}));
    EXPECT_EQ(health["broker_modes"], nlohmann::ordered_json::parse(R"({"ibkr": "PAPER", "mt5": "LIVE"})"));
    EXPECT_EQ(health["brokers"]["mt5"]["connected"], true);
    EXPECT_EQ(health["brokers"]["ibkr"]["account"], "DU1234567");

    // From here mt5 is connected in the manager's table but cannot be read.
    mt5_->post("/terminal", Json{{"running", false}});
    const auto one = m.get_positions();
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].broker, "ibkr");
    // The list alone looks complete with its one position; this error is what tells the caller
    // that a broker is missing from it.
    EXPECT_TRUE(m.last_positions_error());
    const auto by_broker = m.get_positions_by_broker();
    ASSERT_EQ(by_broker.size(), 2u);
    EXPECT_EQ(by_broker[0].first, "ibkr");
    ASSERT_TRUE(by_broker[0].second);
    EXPECT_EQ(by_broker[0].second->size(), 1u);
    EXPECT_EQ(by_broker[1].first, "mt5");
    EXPECT_FALSE(by_broker[1].second);  // not read: no value, never an empty list
    EXPECT_TRUE(m.last_positions_error());
    const auto pnl = std::get<model::PnlByBroker>(m.get_daily_realized_pnl());
    // The broker that could not be read is left out of the result, not reported with a profit of
    // zero.
    ASSERT_EQ(pnl.brokers.size(), 1u);
    EXPECT_EQ(pnl.brokers[0].first, "ibkr");
}

TEST_F(MultiSimTest, WorkingOrdersAreTaggedRoutedByTheirBrokerPrefixAndCancelledEverywhere) {
    fast_clock(20ms);  // the Interactive Brokers wait for a limit order that does not fill
    set_capitals(100'000, 100'000, 100'000);
    mt5_->post("/orders", Json{{"symbol", "MSFT"}, {"type", "buy_limit"}, {"volume", 1}, {"price", 300.0}});
    auto& m = connected();
    // Priced low enough to stay open, so that there is a working order at each broker to list and
    // cancel.
    m.execute_in_specific_broker("ibkr", model::create_limit_order("AAPL", model::OrderAction::BUY, 1, 150.0));
    const auto orders = m.get_open_orders();
    std::string ibkr_id;
    std::vector<std::string> brokers;
    for (const auto& o : orders) {
        brokers.push_back(o.value("_broker", ""));
        if (o.value("_broker", "") == "ibkr") ibkr_id = o.value("order_id", "");
    }
    EXPECT_EQ(brokers, (std::vector<std::string>{"ibkr", "mt5"}));
    // Must stop here: with an empty id the calls below would ask for "ibkr_" and their results
    // would mean nothing.
    ASSERT_FALSE(ibkr_id.empty());

    // "ibkr_<id>" goes to the Interactive Brokers adapter alone, with the id after the prefix.
    EXPECT_EQ(m.get_order_status("ibkr_" + ibkr_id), model::OrderStatus::SUBMITTED);
    EXPECT_TRUE(m.cancel_order("ibkr_" + ibkr_id));
    // The cancel is accepted before the simulator shows the order as cancelled, so the state is
    // polled.
    EXPECT_TRUE(eventually([&] { return ibkr_orders()[0]["state"]["status"] == "Cancelled"; }));
    EXPECT_EQ(m.get_order_status("ibkr_" + ibkr_id), m.get_broker_adapter("ibkr")->get_order_status(ibkr_id));
    EXPECT_FALSE(m.cancel_order("mt5_424242"));  // routed to MT5, which has no such order: final
    EXPECT_EQ(m.cancel_all_orders(), 1);         // what is left: the MT5 pending order
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] [STOP] CANCEL ALL ORDERS completado: 1 total"));
    // Both the merged view and the MT5 simulator itself must be empty, so an order merely dropped
    // from the manager's list would be noticed.
    EXPECT_TRUE(m.get_open_orders().empty());
    EXPECT_TRUE(mt5_->get("/state")["orders"].empty());
}

TEST_F(MultiSimTest, OnlyMt5ConnectingIsAConnectionOnOneOfTwo) {
    // Set before manager() is called, and manager() is used in place of connected() because the
    // result of connect() is itself under test.
    ibkr_unreachable_ = true;
    auto& m = manager();
    EXPECT_TRUE(m.connect());
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] [ERROR] ibkr fallo al conectar"));
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] [OK] 1/2 brokers conectados"));
    // A broker that fails to connect is left out of the table altogether, so later sizing and
    // queries do not count it.
    const auto table = m.brokers();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].first, "mt5");
    EXPECT_EQ(m.get_connected_brokers(), std::vector<std::string>{"mt5"});
    // The failed connect has logged the name ibkr, and the check below would find those lines if
    // they were kept.
    logs_->clear();
    ASSERT_TRUE(m.get_positions());
    EXPECT_FALSE(logs_->contains("ibkr"));  // a broker that failed at connect is not retried
    const model::OrderResult r = m.place_order("AAPL", "BUY", 3);
    EXPECT_TRUE(r.succeeded());
    // All 3 shares go to mt5: the missing broker's capital takes no share of the quantity.
    EXPECT_EQ(mt5_volumes(), std::vector<double>{3});
    // Prices and candles come from MT5 alone, through the time-limited queries.
    const auto price = m.get_current_price("MSFT");
    ASSERT_TRUE(price);
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] Precio MSFT de mt5: $"));
    const auto candles = m.get_historical_data("MSFT", "M5", 5);
    ASSERT_TRUE(candles);
    EXPECT_EQ(candles->size(), 5u);
    EXPECT_TRUE(logs_->contains("[MULTI-BROKER] [OK] Obtenidas 5 velas de mt5"));
}

}  // namespace
}  // namespace tandrel::brokers::multi::testing
