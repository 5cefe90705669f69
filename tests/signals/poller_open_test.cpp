// Opening positions through the poller: sizing, the price guard, reversals, the Kelly close rule,
// order results and the multi-broker arguments, checked on the broker calls and on what the
// simulator received.
#include <gtest/gtest.h>

#include "platform/pyformat.h"
#include "poller_sim_fixture.h"

namespace tandrel::signals::test {
namespace {

struct SizingCase {
    const char* name;
    double balance;
    double buying_power;
    Json signal_extra;           // keys merged into {"id","action":"BUY","symbol":"XYZ"}
    std::optional<double> quote;
    double expected_quantity;    // 0: no order
    const char* failure;         // expected failure text when no order
};

class OpeningSizing : public PollerSimTest, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(OpeningSizing, OrderQuantity) {
    const SizingCase& c = GetParam();
    TestIbkrBroker broker;
    broker.set_balance(c.balance, c.buying_power);
    if (c.quote) broker.set_quote("XYZ", *c.quote);
    auto poller = make_poller(broker);
    Json signal = Json{{"id", 1}, {"action", "BUY"}, {"symbol", "XYZ"}};
    for (auto it = c.signal_extra.begin(); it != c.signal_extra.end(); ++it) signal[it.key()] = it.value();
    queue(signal);
    poller->poll_once();

    const Json reports = executions();
    ASSERT_EQ(reports.size(), 1u);
    if (c.expected_quantity > 0) {
        ASSERT_EQ(broker.orders().size(), 1u);
        EXPECT_DOUBLE_EQ(broker.orders()[0].quantity, c.expected_quantity);
        EXPECT_EQ(reports[0]["success"], true);
        EXPECT_DOUBLE_EQ(reports[0]["quantity"].get<double>(), c.expected_quantity);
    } else {
        EXPECT_TRUE(broker.orders().empty());
        EXPECT_EQ(reports[0]["success"], false);
        EXPECT_EQ(reports[0]["failure_reason"], c.failure);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Worked, OpeningSizing,
    ::testing::Values(
        SizingCase{"capital_pct_whole", 10000, 10000, {{"capital_pct", 0.03}}, 151.0, 1, ""},
        SizingCase{"kelly_fallback", 10000, 10000, {{"kelly_fraction", 0.5}}, 100.0, 15, ""},
        SizingCase{"fractional_mode", 5000, 5000, {{"capital_pct", 0.03}}, 40.0, 3.75, ""},
        SizingCase{"quote_within_drift_sizes_at_quote", 100000, 0, {{"capital_pct", 0.1}, {"price", 100.0}}, 100.40,
                   99, ""},
        SizingCase{"quote_beyond_drift_sizes_at_master", 100000, 0, {{"capital_pct", 0.1}, {"price", 100.0}}, 100.60,
                   100, ""},
        SizingCase{"no_quote_uses_master", 10000, 0, {{"capital_pct", 0.05}, {"entry_price", 50.0}}, std::nullopt, 10,
                   ""},
        SizingCase{"balance_zero_uses_buying_power", 0, 20000, {{"capital_pct", 0.05}}, 100.0, 10, ""},
        SizingCase{"kelly_just_above_close_threshold", 10000, 0, {{"kelly_fraction", 0.011}}, 10.0, 3, ""},
        SizingCase{"kelly_at_threshold_is_a_close", 10000, 0, {{"kelly_fraction", 0.01}}, 10.0, 0,
                   "Kelly=0 sin SHORT existente (no es apertura ni cierre)"},
        SizingCase{"capital_below_one_share", 10000, 10000, {{"capital_pct", 0.001}}, 151.0, 0,
                   "Capital insuficiente (disponible: $10000.00)"},
        SizingCase{"garbage_fraction_never_reaches_the_broker", 10000, 10000, {{"capital_pct", 1e300}}, 100.0, 0,
                   "Tamaño de orden invalido: capital_pct=1e+300 fuera de (0, 1]"},
        SizingCase{"whole_capital", 10000, 10000, {{"capital_pct", 1}}, 100.0, 100, ""},
        SizingCase{"kelly_of_one", 10000, 10000, {{"kelly_fraction", 1}}, 100.0, 30, ""},
        SizingCase{"unused_kelly_is_not_checked", 10000, 10000, {{"capital_pct", 0.03}, {"kelly_fraction", 7}}, 100.0,
                   3, ""},
        SizingCase{"no_price_at_all", 10000, 10000, {{"capital_pct", 0.03}}, std::nullopt, 0,
                   "Sin precio válido: broker sin respuesta, o desvío >0.50% vs Master (ver log)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedInput {
    const char* name;
    Json signal;          // id 1 is added
    const char* failure;  // the report's failure text
};

class RefusedSizingInputs : public PollerSimTest, public ::testing::WithParamInterface<RefusedInput> {};

// A sizing input that no one means is an invalid signal: reported as a permanent failure, and
// nothing at all reaches the broker (not even the close of a reversal).
TEST_P(RefusedSizingInputs, NothingReachesTheBroker) {
    TestIbkrBroker broker;
    broker.set_balance(10000, 10000);
    for (const char* symbol : {"XYZ", "LNG", "SHT"}) broker.set_quote(symbol, 100.0);
    broker.set_position("LNG", 10, 100.0, 100.0);
    broker.set_position("SHT", -10, 100.0, 100.0);
    auto poller = make_poller(broker);
    Json signal = GetParam().signal;
    signal["id"] = 1;
    queue(signal);
    poller->poll_once();
    poller->poll_once();  // permanent: not tried again

    EXPECT_TRUE(broker.orders().empty());
    EXPECT_TRUE(broker.closes().empty());
    const Json reports = executions();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["success"], false);
    EXPECT_EQ(reports[0]["quantity"], 0);
    EXPECT_EQ(reports[0]["failure_reason"], GetParam().failure);
    EXPECT_EQ(poller->get_statistics().processed_signals_count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedSizingInputs,
    ::testing::Values(
        RefusedInput{"capital_pct_a_million", {{"action", "BUY"}, {"symbol", "XYZ"}, {"capital_pct", 1e6}},
                     "Tamaño de orden invalido: capital_pct=1000000.0 fuera de (0, 1]"},
        RefusedInput{"capital_pct_above_one_on_a_reversal",
                     {{"action", "BUY"}, {"symbol", "SHT"}, {"capital_pct", 1.5}},
                     "Tamaño de orden invalido: capital_pct=1.5 fuera de (0, 1]"},
        RefusedInput{"capital_pct_negative_short", {{"action", "SHORT"}, {"symbol", "LNG"}, {"capital_pct", -0.1}},
                     "Tamaño de orden invalido: capital_pct=-0.1 fuera de (0, 1]"},
        RefusedInput{"capital_pct_text", {{"action", "BUY"}, {"symbol", "XYZ"}, {"capital_pct", "all"}},
                     "Tamaño de orden invalido: capital_pct=\"all\" no es un numero finito"},
        RefusedInput{"capital_pct_infinite_text", {{"action", "BUY"}, {"symbol", "XYZ"}, {"capital_pct", "inf"}},
                     "Tamaño de orden invalido: capital_pct=\"inf\" no es un numero finito"},
        RefusedInput{"capital_pct_in_extra_data",
                     {{"action", "BUY"}, {"symbol", "XYZ"}, {"extra_data", {{"capital_pct", 3}}}},
                     "Tamaño de orden invalido: capital_pct=3 fuera de (0, 1]"},
        RefusedInput{"kelly_above_one", {{"action", "BUY"}, {"symbol", "XYZ"}, {"kelly_fraction", 2.5}},
                     "Tamaño de orden invalido: kelly_fraction=2.5 mayor que 1"},
        RefusedInput{"kelly_above_one_short", {{"action", "SHORT"}, {"symbol", "XYZ"}, {"kelly_fraction", 1.3}},
                     "Tamaño de orden invalido: kelly_fraction=1.3 mayor que 1"},
        RefusedInput{"kelly_object", {{"action", "BUY"}, {"symbol", "XYZ"}, {"kelly_fraction", {{"v", 1}}}},
                     "Tamaño de orden invalido: kelly_fraction={\"v\":1} no es un numero finito"},
        RefusedInput{"master_price_negative",
                     {{"action", "BUY"}, {"symbol", "XYZ"}, {"capital_pct", 0.03}, {"entry_price", -100}},
                     "Tamaño de orden invalido: entry_price=-100 negativo"},
        RefusedInput{"master_price_bool",
                     {{"action", "SHORT"}, {"symbol", "XYZ"}, {"capital_pct", 0.03}, {"current_price", true}},
                     "Tamaño de orden invalido: current_price=true no es un numero finito"},
        RefusedInput{"limit_quantity_negative",
                     {{"action", "PLACE_LIMIT"}, {"symbol", "XYZ"}, {"limit_price", 99}, {"quantity", -5}},
                     "Tamaño de orden invalido: quantity=-5 negativo"},
        RefusedInput{"limit_fraction_without_quantity",
                     {{"action", "PLACE_LIMIT"}, {"symbol", "XYZ"}, {"limit_price", 99}, {"capital_pct", 40}},
                     "Tamaño de orden invalido: capital_pct=40 fuera de (0, 1]"},
        RefusedInput{"limit_price_text",
                     {{"action", "PLACE_LIMIT"}, {"symbol", "XYZ"}, {"limit_price", "cheap"}, {"quantity", 5}},
                     "Tamaño de orden invalido: limit_price=\"cheap\" no es un numero finito"},
        RefusedInput{"partial_fraction_negative",
                     {{"action", "SELL_PARTIAL"}, {"symbol", "LNG"}, {"sell_percentage", -0.5}},
                     "Tamaño de orden invalido: sell_percentage=-0.5 negativo"},
        RefusedInput{"partial_fraction_text_in_extra_data",
                     {{"action", "COVER_PARTIAL"}, {"symbol", "SHT"}, {"extra_data", {{"sell_percentage", "half"}}}},
                     "Tamaño de orden invalido: sell_percentage=\"half\" no es un numero finito"}),
    [](const auto& info) { return std::string(info.param.name); });

class OpeningTest : public PollerSimTest {
protected:
    TestIbkrBroker broker;
    std::unique_ptr<SignalPoller> poller;
    void SetUp() override {
        PollerSimTest::SetUp();
        broker.set_quote("AAPL", 150.0);
        poller = make_poller(broker);
    }
};

TEST_F(OpeningTest, FractionalQuantityCarriesThePriceForTheCashOrder) {
    broker.set_balance(5000, 5000);
    broker.set_quote("AAPL", 40.0);
    queue(Json{{"id", 1}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].quantity, 3.75);
    EXPECT_EQ(broker.orders()[0].extras.current_price, 40.0);
    EXPECT_EQ(broker.orders()[0].extras.capital_pct, 0.0);
}

TEST_F(OpeningTest, KellyCloseSignalCoversAnExistingShort) {
    broker.set_position("AAPL", -5, 152.0, 150.0);
    queue(Json{{"id", 2}, {"action", "BUY"}, {"symbol", "AAPL"}, {"kelly_fraction", 0.005}});
    poller->poll_once();
    EXPECT_TRUE(broker.orders().empty());
    ASSERT_EQ(broker.closes().size(), 1u);
    EXPECT_EQ(broker.closes()[0].symbol, "AAPL");
    EXPECT_FALSE(broker.closes()[0].quantity);  // the whole position, on every broker
    ASSERT_EQ(executions().size(), 1u);
    EXPECT_EQ(executions()[0]["action"], "COVER_SHORT");
    EXPECT_EQ(executions()[0]["quantity"], 5);
    EXPECT_EQ(poller->get_statistics().total_shorts_closed, 1);
    EXPECT_TRUE(broker.positions_snapshot().empty());
}

TEST_F(OpeningTest, BuyWhileShortHeldClosesTheShortThenBuys) {
    broker.set_position("AAPL", -4, 155.0, 150.0);
    queue(Json{{"id", 3}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    ASSERT_EQ(broker.closes().size(), 1u);
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].action, "BUY");
    EXPECT_EQ(broker.orders()[0].quantity, 2);  // 300 / 150
    const auto held = broker.positions_snapshot();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].quantity, 2);
    EXPECT_EQ(poller->local_positions().at("AAPL"), 2);
}

TEST_F(OpeningTest, FailedReversalCloseDoesNotStopTheBuy) {
    broker.set_position("AAPL", -4, 155.0, 150.0);
    broker.reject_closes("market closed");
    queue(Json{{"id", 4}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    EXPECT_EQ(broker.closes().size(), 1u);
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(executions()[0]["success"], true);
}

TEST_F(OpeningTest, ShortWhileShortHeldKeepsItWithoutAnOrder) {
    broker.set_position("AAPL", -5, 152.0, 150.0);
    queue(Json{{"id", 5}, {"action", "SHORT"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    EXPECT_TRUE(broker.orders().empty());
    EXPECT_TRUE(broker.closes().empty());
    ASSERT_EQ(executions().size(), 1u);
    EXPECT_EQ(executions()[0]["success"], true);
    EXPECT_EQ(executions()[0]["action"], "SHORT");
    EXPECT_EQ(executions()[0]["quantity"], 5);
    EXPECT_EQ(executions()[0]["execution_price"], 150.0);
    EXPECT_EQ(marked_ids(), std::vector<long long>{5});
}

TEST_F(OpeningTest, ShortOpensSetsTallyAndNotifies) {
    broker.set_quote("TSLA", 50.0);
    queue(Json{{"id", 6}, {"action", "OPEN_SHORT"}, {"symbol", "TSLA"}, {"capital_pct", 0.05},
               {"current_price", 50.1}, {"stop_price", 51.5}});
    poller->poll_once();
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].action, "SELL");
    EXPECT_EQ(broker.orders()[0].quantity, 10);
    EXPECT_EQ(poller->local_positions().at("TSLA"), -10);
    EXPECT_EQ(poller->get_statistics().total_shorts_opened, 1);
    EXPECT_EQ(poller->entry_risk_distance("TSLA"), 1.5);
    const Json r = executions()[0];
    EXPECT_EQ(r["action"], "SHORT");
    EXPECT_NEAR(r["slippage"].get<double>(), 0.1, 1e-9);  // sold 0.10 below the master's price
    EXPECT_EQ(r["stop_loss_price"], 51.5);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0]["notification_type"], "trade_open");
    EXPECT_EQ(notices()[0]["message"],
              "🔴 <b>Posición abierta — TSLA SHORT</b>\n\nLa ventana de oportunidad está abierta.\n"
              "Precio de entrada: <b>$50.00</b>\n\nUsa /positions para ver tus posiciones activas.");
}

TEST_F(OpeningTest, ShortWhileLongHeldClosesTheLongFirst) {
    broker.set_position("AAPL", 3, 140.0, 150.0);
    queue(Json{{"id", 7}, {"action", "SHORT"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    ASSERT_EQ(broker.closes().size(), 1u);
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].action, "SELL");
    EXPECT_EQ(broker.positions_snapshot().at(0).quantity, -2);
}

struct ResultCase {
    const char* name;
    std::function<model::OrderResult()> result;
    double reported_quantity;
    Json reported_price;
    double commission;
    const char* failure;  // "" on success
};

class OrderResults : public OpeningTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(OrderResults, ReadWithTheirDefaults) {
    const ResultCase& c = GetParam();
    broker.set_order_result_hook([&](const OrderCall&) { return c.result(); });
    queue(Json{{"id", 8}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.06}});  // 600 / 150 = 4
    poller->poll_once();
    ASSERT_EQ(executions().size(), 1u);
    const Json r = executions()[0];
    EXPECT_EQ(r["quantity"], c.reported_quantity);
    EXPECT_EQ(r["execution_price"], c.reported_price);
    EXPECT_EQ(r["commission"], c.commission);
    if (std::string(c.failure).empty()) {
        EXPECT_EQ(r["success"], true);
    } else {
        EXPECT_EQ(r["success"], false);
        EXPECT_EQ(r["failure_reason"], c.failure);
    }
}

model::OrderResult filled(std::optional<double> price, std::optional<double> qty, std::optional<double> commission) {
    model::OrderResult r;
    r.success = true;
    if (price) r.fill_price = *price;
    if (qty) r.filled_quantity = *qty;
    if (commission) r.commission = *commission;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OrderResults,
    ::testing::Values(
        ResultCase{"no_filled_quantity_reports_computed", [] { return filled(151.0, std::nullopt, 1.25); }, 4, 151.0,
                   1.25, ""},
        ResultCase{"zero_fill_price_stays_zero", [] { return filled(0.0, 4.0, std::nullopt); }, 4, 0.0, 0.0, ""},
        ResultCase{"absent_fill_price_uses_resolved", [] { return filled(std::nullopt, 3.0, std::nullopt); }, 3, 150.0,
                   0.0, ""},
        ResultCase{"null_fill_price_uses_resolved",
                   [] {
                       model::OrderResult r = filled(std::nullopt, 4.0, std::nullopt);
                       r.fill_price = std::nullopt;
                       return r;
                   },
                   4, 150.0, 0.0, ""},
        ResultCase{"rejected_with_error",
                   [] {
                       model::OrderResult r;
                       r.success = false;
                       r.error = std::string("Insufficient margin");
                       return r;
                   },
                   4, nullptr, 0.0, "Insufficient margin"},
        ResultCase{"rejected_without_error",
                   [] {
                       model::OrderResult r;
                       r.success = false;
                       r.error = std::nullopt;
                       return r;
                   },
                   4, nullptr, 0.0, "Error desconocido en broker"},
        ResultCase{"success_key_missing_is_failure", [] { return model::OrderResult{}; }, 4, nullptr, 0.0,
                   "Error desconocido en broker"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpeningTest, EntryRiskDistanceIsReplacedByTheNextOpening) {
    queue(Json{{"id", 9}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}, {"stop_loss", 147.0}});
    poller->poll_once();
    EXPECT_EQ(poller->entry_risk_distance("AAPL"), 3.0);
    broker.set_quote("AAPL", 150.5);
    queue(Json{{"id", 10}, {"action", "BUY_INCREASE"}, {"symbol", "AAPL"}, {"capital_pct", 0.03},
               {"stop_price", 149.0}});
    poller->poll_once();
    EXPECT_EQ(poller->entry_risk_distance("AAPL"), 1.5);
    EXPECT_EQ(poller->local_positions().at("AAPL"), 3);  // 2 + 1: a long adds
}

// ---------------------------------------------------------------------------------------------
// Multi-broker

class MultiOpeningTest : public PollerSimTest {
protected:
    TestMultiBroker multi;
    std::unique_ptr<SignalPoller> poller;
    void SetUp() override {
        PollerSimTest::SetUp();
        multi.ibkr->set_balance(100000, 100000);
        multi.mt5->set_balance(5000, 5000);
        multi.ibkr->set_quote("DDOG", 272.9);
        poller = make_poller(multi);
    }
};

TEST_F(MultiOpeningTest, CapitalFractionAndPricesGoToEveryBroker) {
    queue(Json{{"id", 1}, {"action", "BUY"}, {"symbol", "DDOG"}, {"capital_pct", 0.03}, {"current_price", 272.8}});
    poller->poll_once();
    ASSERT_EQ(multi.orders().size(), 1u);
    const OrderCall call = multi.orders()[0];
    EXPECT_EQ(call.extras.capital_pct, 0.03);
    EXPECT_EQ(call.extras.current_price, 272.9);
    EXPECT_EQ(call.extras.reference_price, 272.8);
    // each broker sized on its own capital: 3,000 / 272.9 -> 10 whole; 150 / 272.9 fractional
    ASSERT_EQ(multi.ibkr->orders().size(), 1u);
    EXPECT_EQ(multi.ibkr->orders()[0].quantity, 10);
    ASSERT_EQ(multi.mt5->orders().size(), 1u);
    EXPECT_NEAR(multi.mt5->orders()[0].quantity, 150.0 / 272.9, 1e-12);
    EXPECT_EQ(executions()[0]["broker_type"], "MULTI:IBKR");
}

TEST_F(MultiOpeningTest, KellySizedOrderIsABareQuantity) {
    queue(Json{{"id", 2}, {"action", "BUY"}, {"symbol", "DDOG"}, {"kelly_fraction", 0.1}});
    poller->poll_once();
    ASSERT_EQ(multi.orders().size(), 1u);
    EXPECT_EQ(multi.orders()[0].quantity, 11);  // 105,000 x 30 % x 0.1 / 272.9
    EXPECT_EQ(multi.orders()[0].extras.capital_pct, 0.0);
    EXPECT_FALSE(multi.orders()[0].extras.current_price);
    EXPECT_FALSE(multi.orders()[0].extras.reference_price);
}

TEST_F(MultiOpeningTest, SlippageAveragesThePerBrokerFills) {
    multi.set_order_result_hook([](const OrderCall&) {
        model::OrderResult r;
        r.success = true;
        r.fill_price = 274.1038;
        r.filled_quantity = 106.0;
        r.brokers_executed = std::vector<std::string>{"ibkr", "mt5"};
        r.fills_by_broker = std::vector<model::BrokerFill>{{"ibkr", 273.00, 97, true}, {"mt5", 286.00, 9, true}};
        r.vetoed_brokers = std::vector<model::BrokerVeto>{};
        return r;
    });
    queue(Json{{"id", 3}, {"action", "BUY"}, {"symbol", "DDOG"}, {"capital_pct", 0.03}, {"current_price", 272.8}});
    poller->poll_once();
    const Json r = executions()[0];
    EXPECT_EQ(r["slippage"], 1.303774);
    EXPECT_EQ(r["quantity"], 106);
    EXPECT_EQ(r["execution_price"], 274.1038);
    EXPECT_EQ(r["broker_type"], "MULTI:IBKR");  // two brokers executed
    EXPECT_EQ(notices().size(), 1u);            // no veto: only the opening notice
}

TEST_F(MultiOpeningTest, VetoedBrokerIsNotifiedAndTheOtherNamesTheReport) {
    multi.veto("ibkr", 273.5);
    multi.mt5->set_quote("DDOG", 272.7);
    queue(Json{{"id", 4}, {"action", "BUY"}, {"symbol", "DDOG"}, {"capital_pct", 0.03}, {"current_price", 272.8}});
    poller->poll_once();
    const Json r = executions()[0];
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["broker_type"], "MULTI:MT5");
    EXPECT_TRUE(multi.ibkr->orders().empty());
    Json veto;
    for (const Json& n : notices()) {
        if (n["notification_type"] == "broker_price_veto") veto = n;
    }
    ASSERT_TRUE(veto.is_object());
    EXPECT_EQ(veto["suppress_if_recent"], true);
    EXPECT_EQ(veto["suppress_minutes"], 30);
    const double mt5_qty = 150.0 / 272.9;
    EXPECT_EQ(veto["message"],
              "⚠️ <b>Ejecución parcial en DDOG</b>\n\n"
              "• <b>IBKR</b> descartado: su precio $273.50 se desviaba un 0.26% del precio de referencia ($272.80).\n"
              "\n✅ Ejecutado en <b>MT5</b>: " + platform::pyfmt(mt5_qty, ".0f") + " acciones @ $272.70\n\n"
              "🛡️ <i>Tu capital en el broker descartado NO ha entrado a un mal precio.</i>");
    EXPECT_EQ(violations(), Json::array());
}

TEST_F(MultiOpeningTest, EveryBrokerVetoedFailsAndStillNotifies) {
    multi.veto("ibkr", 275.0);
    multi.veto("mt5", 275.0);
    queue(Json{{"id", 5}, {"action", "BUY"}, {"symbol", "DDOG"}, {"capital_pct", 0.03}, {"current_price", 272.8}});
    poller->poll_once();
    EXPECT_EQ(executions()[0]["success"], false);
    EXPECT_EQ(executions()[0]["failure_reason"], "Error desconocido en broker");
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0]["notification_type"], "broker_price_veto");
    EXPECT_NE(notices()[0]["message"].get<std::string>().find("No se ha ejecutado en ningún broker"),
              std::string::npos);
    EXPECT_TRUE(marked_ids().empty());
}

}  // namespace
}  // namespace tandrel::signals::test
