// Closing through the poller: full and partial closes of either side, the three attempts of a
// partial long close, limit orders, close-all, and the notices of closed positions with their
// P&L and R-multiples.
#include <gtest/gtest.h>

#include "poller_sim_fixture.h"

namespace tandrel::signals::test {
namespace {

class CloseTest : public PollerSimTest {
protected:
    TestIbkrBroker broker;
    std::unique_ptr<SignalPoller> poller;
    void SetUp() override {
        PollerSimTest::SetUp();
        poller = make_poller(broker);
    }
    Json only_report() {
        const Json r = executions();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? Json::object() : r[0];
    }
};

struct PartialCase {
    const char* name;
    const char* action;
    double held;
    Json sell_percentage;
    double closed;
    double tally_after;
};

class PartialCloses : public CloseTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialCloses, QuantityAndTally) {
    const PartialCase& c = GetParam();
    broker.set_position("MSFT", c.held, 50.0, 50.0);
    Json signal = Json{{"id", 1}, {"action", c.action}, {"symbol", "MSFT"}};
    if (!c.sell_percentage.is_null()) signal["sell_percentage"] = c.sell_percentage;
    queue(signal);
    poller->poll_once();
    ASSERT_EQ(broker.closes().size(), 1u);
    ASSERT_TRUE(broker.closes()[0].quantity);
    EXPECT_EQ(*broker.closes()[0].quantity, c.closed);
    EXPECT_EQ(poller->local_positions().at("MSFT"), c.tally_after);
    const Json r = only_report();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["quantity"], c.closed);
    EXPECT_EQ(marked_ids(), std::vector<long long>{1});
}

INSTANTIATE_TEST_SUITE_P(
    Worked, PartialCloses,
    ::testing::Values(PartialCase{"half_of_seven", "SELL_PARTIAL", 7, 0.5, 3, 4},
                      PartialCase{"tenth_of_five_is_one_share", "SELL_PARTIAL", 5, 0.1, 1, 4},
                      PartialCase{"fraction_from_text", "SELL_PARTIAL", 30, "0.34", 10, 20},
                      PartialCase{"full_fraction_becomes_a_third", "SELL_PARTIAL", 30, 1.0, 9, 21},
                      PartialCase{"cover_full_fraction_becomes_a_third", "COVER_PARTIAL", -1053, 1.0, 350, -703},
                      PartialCase{"cover_without_fraction", "BUY_PARTIAL_SHORT", -9, nullptr, 2, -7},
                      PartialCase{"cover_half", "COVER_PARTIAL", -10, 0.5, 5, -5}),
    [](const auto& info) { return std::string(info.param.name); });

// The adapter filled part of the close and cancelled the rest: the report, the tally and the
// next signal's view hold what was closed, not what was asked.
struct FilledInPartCase {
    const char* name;
    const char* action;
    double held;
    Json sell_percentage;
    double fill_share;
    double filled;
    double tally_after;
};

class ClosesFilledInPart : public CloseTest, public ::testing::WithParamInterface<FilledInPartCase> {};

TEST_P(ClosesFilledInPart, ReportAndTallyHoldWhatWasClosed) {
    const FilledInPartCase& c = GetParam();
    broker.set_position("MSFT", c.held, 50.0, 50.0);
    broker.set_close_fill_share(c.fill_share);
    Json signal = Json{{"id", 1}, {"action", c.action}, {"symbol", "MSFT"}};
    if (!c.sell_percentage.is_null()) signal["sell_percentage"] = c.sell_percentage;
    queue(signal);
    poller->poll_once();
    ASSERT_EQ(broker.closes().size(), 1u);
    const Json r = only_report();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["quantity"], c.filled);
    EXPECT_EQ(poller->local_positions().at("MSFT"), c.tally_after);
    EXPECT_EQ(marked_ids(), std::vector<long long>{1});
}

INSTANTIATE_TEST_SUITE_P(
    Worked, ClosesFilledInPart,
    ::testing::Values(FilledInPartCase{"partial_cover", "COVER_PARTIAL", -10, 0.5, 0.6, 3, -7},
                      FilledInPartCase{"partial_sell", "SELL_PARTIAL", 7, 0.5, 0.7, 2, 5},
                      FilledInPartCase{"full_sell", "SELL", 10, nullptr, 0.5, 5, 5},
                      FilledInPartCase{"full_cover", "COVER_SHORT", -8, nullptr, 0.5, 4, -4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloseTest, CoverPartialReportsItsOwnAction) {
    broker.set_position("MSFT", -1053, 50.0, 49.0);
    queue(Json{{"id", 2}, {"action", "COVER_PARTIAL"}, {"symbol", "MSFT"}, {"sell_percentage", 1.0}});
    poller->poll_once();
    const Json r = only_report();
    EXPECT_EQ(r["action"], "BUY_PARTIAL_SHORT");
    EXPECT_EQ(r["execution_price"], 49.0);
    EXPECT_EQ(r["sell_percentage"], 1.0);
}

TEST_F(CloseTest, SellWhileOnlyShortHeldCoversTheShort) {
    broker.set_position("AMD", -6, 100.0, 99.0);
    queue(Json{{"id", 3}, {"action", "SELL_ALL"}, {"symbol", "AMD"}});
    poller->poll_once();
    const Json r = only_report();
    EXPECT_EQ(r["action"], "COVER_SHORT");
    EXPECT_EQ(r["quantity"], 6);
    EXPECT_FALSE(broker.closes()[0].quantity);
    EXPECT_EQ(poller->get_statistics().total_shorts_closed, 1);
}

TEST_F(CloseTest, SellWithoutPositionFailsPermanently) {
    queue(Json{{"id", 4}, {"action", "CLOSE_LONG"}, {"symbol", "AMD"}});
    poller->poll_once();
    poller->poll_once();
    const Json r = only_report();
    EXPECT_EQ(r["failure_reason"], "No hay posicion LONG para cerrar");
    EXPECT_EQ(r["action"], "SELL");
    EXPECT_TRUE(broker.closes().empty());
    EXPECT_TRUE(marked_ids().empty());
    EXPECT_EQ(poller->get_statistics().processed_signals_count, 1);
}

TEST_F(CloseTest, BrokerRefusingTheFullCloseIsTemporary) {
    broker.set_position("AMD", 6, 100.0, 99.0);
    broker.reject_closes("market closed", 1);
    queue(Json{{"id", 5}, {"action", "SELL"}, {"symbol", "AMD"}});
    poller->poll_once();
    poller->poll_once();
    const Json reports = executions();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]["failure_reason"], "close_position fallido: market closed");
    EXPECT_EQ(reports[0]["quantity"], 6);
    EXPECT_EQ(reports[1]["success"], true);
    EXPECT_EQ(marked_ids(), std::vector<long long>{5});
}

TEST_F(CloseTest, UnreadablePositionsAreNotNoPosition) {
    broker.set_position("AMD", 6, 100.0, 99.0);
    broker.set_positions_unreadable(true);
    queue_all(Json::array({Json{{"id", 6}, {"action", "SELL"}, {"symbol", "AMD"}},
                           Json{{"id", 7}, {"action", "COVER_PARTIAL"}, {"symbol", "AMD"}},
                           Json{{"id", 8}, {"action", "CLOSE_ALL"}}}));
    poller->poll_once();
    for (const Json& r : executions()) {
        EXPECT_EQ(r["success"], false);
        EXPECT_NE(r["failure_reason"].get<std::string>().find("Posiciones del broker no disponibles"),
                  std::string::npos);
    }
    EXPECT_TRUE(broker.closes().empty());
    EXPECT_EQ(poller->get_statistics().processed_signals_count, 0);  // all retried

    broker.set_positions_unreadable(false);
    poller->poll_once();
    // The long is sold; the partial cover then finds no short (permanent) and close-all nothing open.
    EXPECT_EQ(marked_ids(), (std::vector<long long>{6, 8}));
    EXPECT_EQ(executions().back()["quantity"], 0);
}

TEST_F(CloseTest, PartialCloseSizesFromTheTallyWhenTheAdapterShowsNothing) {
    broker.set_quote("NFLX", 100.0);
    queue(Json{{"id", 9}, {"action", "BUY"}, {"symbol", "NFLX"}, {"capital_pct", 0.1}});  // 10 shares
    poller->poll_once();
    ASSERT_EQ(poller->local_positions().at("NFLX"), 10);
    broker.clear_positions();
    const auto before = clock.now_steady();
    queue(Json{{"id", 10}, {"action", "SELL_PARTIAL"}, {"symbol", "NFLX"}, {"sell_percentage", 0.5}});
    poller->poll_once();
    const auto closes = broker.closes();
    ASSERT_EQ(closes.size(), 3u);  // three attempts
    for (const CloseCall& c : closes) EXPECT_EQ(c.quantity, 5.0);
    EXPECT_GE(clock.now_steady() - before, std::chrono::seconds(4));  // two 2-second pauses
    const Json reports = executions();
    EXPECT_EQ(reports.back()["success"], false);
    EXPECT_EQ(reports.back()["quantity"], 5);
    EXPECT_EQ(reports.back()["failure_reason"], "No position in NFLX");
}

TEST_F(CloseTest, PartialCloseSucceedsOnTheThirdAttempt) {
    broker.set_position("NFLX", 9, 100.0, 101.0);
    broker.reject_closes("busy", 2);
    queue(Json{{"id", 11}, {"action", "SELL_PARTIAL"}, {"symbol", "NFLX"}, {"sell_percentage", 0.5}});
    poller->poll_once();
    EXPECT_EQ(broker.closes().size(), 3u);
    const Json r = only_report();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["quantity"], 4);
    EXPECT_EQ(r["execution_price"], 101.0);
}

TEST_F(CloseTest, PartialCloseWithBareResultUsesComputedQuantityAndPriceZero) {
    broker.set_position("NFLX", 8, 100.0, 101.0);
    broker.set_bare_close_results(true);
    queue(Json{{"id", 12}, {"action", "SELL_PARTIAL"}, {"symbol", "NFLX"}, {"sell_percentage", 0.25}});
    poller->poll_once();
    const Json r = only_report();
    EXPECT_EQ(r["quantity"], 2);
    EXPECT_EQ(r["execution_price"], 0.0);
    EXPECT_EQ(poller->local_positions().at("NFLX"), 6);
}

TEST_F(CloseTest, CloseAllClosesEveryPositionAndCountsThem) {
    broker.set_position("AAA", 3, 10.0, 11.0);
    broker.set_position("BBB", -2, 20.0, 19.0);
    queue(Json{{"id", 13}, {"action", "close_all"}});
    poller->poll_once();
    EXPECT_EQ(broker.closes().size(), 2u);
    const Json r = only_report();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["symbol"], "__ALL__");
    EXPECT_EQ(r["action"], "CLOSE_ALL");
    EXPECT_EQ(r["quantity"], 2);
    EXPECT_EQ(r["execution_price"], 19.0);
    EXPECT_TRUE(broker.positions_snapshot().empty());
    EXPECT_TRUE(notices().empty());
}

TEST_F(CloseTest, CloseAllWithNothingOpenSucceedsWithZero) {
    queue(Json{{"id", 14}, {"action", "CLOSE_ALL"}});
    poller->poll_once();
    const Json r = only_report();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["quantity"], 0);
    EXPECT_EQ(r["execution_price"], nullptr);
    EXPECT_EQ(marked_ids(), std::vector<long long>{14});
}

TEST_F(CloseTest, CloseAllWithEveryCloseFailingIsTemporaryWithoutText) {
    broker.set_position("AAA", 3, 10.0, 11.0);
    broker.reject_closes("halted");
    queue(Json{{"id", 15}, {"action", "CLOSE_ALL"}});
    poller->poll_once();
    poller->poll_once();
    EXPECT_EQ(executions().size(), 2u);
    EXPECT_EQ(executions()[0]["success"], false);
    EXPECT_TRUE(marked_ids().empty());
}

struct LimitCase {
    const char* name;
    Json signal_extra;
    const char* action;  // expected order action, "" for no order
    double quantity;
    double limit_price;
    const char* failure;
};

class LimitOrders : public CloseTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitOrders, SideQuantityAndPrice) {
    const LimitCase& c = GetParam();
    Json signal = Json{{"id", 16}, {"action", "PLACE_LIMIT"}, {"symbol", "INTC"}};
    for (auto it = c.signal_extra.begin(); it != c.signal_extra.end(); ++it) signal[it.key()] = it.value();
    queue(signal);
    poller->poll_once();
    const Json r = only_report();
    EXPECT_EQ(r["action"], "PLACE_LIMIT");
    if (std::string(c.action).empty()) {
        EXPECT_TRUE(broker.orders().empty());
        EXPECT_EQ(r["failure_reason"], c.failure);
        return;
    }
    ASSERT_EQ(broker.orders().size(), 1u);
    const OrderCall o = broker.orders()[0];
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.order_type, "LIMIT");
    EXPECT_EQ(o.limit_price, c.limit_price);
    EXPECT_EQ(o.quantity, c.quantity);
    EXPECT_EQ(r["execution_price"], c.limit_price);
    EXPECT_TRUE(poller->local_positions().empty());  // a resting order changes no tally
}

// The adapter filled part of the limit order by its wait's bound and cancelled the rest: the
// report names what was bought, not what was asked.
TEST_F(CloseTest, LimitOrderFilledInPartReportsWhatItBought) {
    broker.set_order_result_hook([](const OrderCall&) -> std::optional<model::OrderResult> {
        model::OrderResult r;
        r.success = true;
        r.fill_price = 24.9;
        r.filled_quantity = 2.0;
        r.message = "Partially filled 2.0/4.0 INTC";
        r.status = std::string("PARTIALLY_FILLED");
        return r;
    });
    queue(Json{{"id", 16}, {"action", "PLACE_LIMIT"}, {"symbol", "INTC"}, {"limit_price", 25.0}, {"quantity", 4}});
    poller->poll_once();
    const Json r = only_report();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["quantity"], 2.0);
    EXPECT_EQ(r["execution_price"], 24.9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitOrders,
    ::testing::Values(
        LimitCase{"sell_side_in_lower_case", {{"side", "sell"}, {"limit_price", 25.0}, {"quantity", 4}}, "SELL", 4, 25.0,
                  ""},
        LimitCase{"no_side_buys", {{"limit_price", 25.0}, {"quantity", 4}}, "BUY", 4, 25.0, ""},
        LimitCase{"limit_side_key", {{"limit_side", "SELL"}, {"price", 30.0}, {"quantity", 1}}, "SELL", 1, 30.0, ""},
        LimitCase{"sized_from_capital_pct", {{"limit_price", 25.0}, {"capital_pct", 0.05}}, "BUY", 20, 25.0, ""},
        LimitCase{"sized_from_kelly", {{"limit_price", 25.0}, {"kelly_fraction", 0.25}}, "BUY", 30, 25.0, ""},
        LimitCase{"invalid_limit_price", {{"limit_price", -1.0}, {"quantity", 4}}, "", 0, 0, "limit_price invalido: -1"},
        LimitCase{"garbage_quantity", {{"limit_price", 25.0}, {"quantity", 1e300}}, "", 0, 0,
                  "Tamaño de orden invalido: 1e+300"},
        LimitCase{"missing_limit_price", {{"quantity", 4}}, "", 0, 0, "limit_price invalido: 0"},
        LimitCase{"no_capital", {{"limit_price", 2500000.0}, {"capital_pct", 0.01}}, "", 0, 0,
                  "Capital insuficiente para orden limite"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Notices of closed positions

TEST_F(CloseTest, PartialCloseNoticeWithPnlAndRMultiple) {
    broker.set_quote("MSFT", 50.0);
    queue(Json{{"id", 20}, {"action", "BUY"}, {"symbol", "MSFT"}, {"capital_pct", 0.15}, {"stop_loss", 48.5}});
    poller->poll_once();  // 1,500 / 50 = 30 shares, risk 1.50 per share
    ASSERT_EQ(broker.positions_snapshot().at(0).quantity, 30);
    broker.set_fill_price("MSFT", 53.0);
    queue(Json{{"id", 21}, {"action", "SELL_PARTIAL"}, {"symbol", "MSFT"}, {"sell_percentage", 0.34},
               {"close_reason", "tier_1"}});
    poller->poll_once();
    const Json sent = notices();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["notification_type"], "close_reason_tier_1");
    EXPECT_EQ(sent[1]["suppress_if_recent"], false);
    EXPECT_EQ(sent[1]["message"],
              "🎯 <b>BENEFICIOS ASEGURADOS</b>\n\n"
              "📊 <b>MSFT</b> LONG — 10 acciones\n"
              "💰 Entrada: $50.00 → Cierre: $53.00\n"
              "🟢 <b>P&L: +6.00% (+30.00$)</b>\n"
              "📐 <b>R: +2.00R</b> (riesgo asumido en esta operación)\n\n"
              "ℹ️ El sistema ha cerrado la posición asegurando ganancias.\n\n"
              "🤖 <i>Quibex protege tu capital automáticamente</i>");
    EXPECT_EQ(executions()[1]["close_source"], "bot");
    EXPECT_EQ(poller->entry_risk_distance("MSFT"), 1.5);  // 20 shares still open

    // The full close: the position is gone when the notice is built; the distance is dropped.
    queue(Json{{"id", 22}, {"action", "SELL"}, {"symbol", "MSFT"}, {"close_reason", "STOP_LOSS"}});
    poller->poll_once();
    const Json last = notices().back();
    EXPECT_EQ(last["notification_type"], "close_reason_stop_loss");
    EXPECT_EQ(last["message"],
              "🛑 <b>STOP LOSS ACTIVADO</b>\n\n"
              "📊 <b>MSFT</b> LONG — 20 acciones\n"
              "💰 Precio de cierre: $53.00\n\n"
              "ℹ️ Se ha activado el stop loss de protección para limitar pérdidas.\n\n"
              "🤖 <i>Quibex protege tu capital automáticamente</i>");
    EXPECT_EQ(executions().back()["close_source"], "stop_loss");
    EXPECT_FALSE(poller->entry_risk_distance("MSFT"));
    EXPECT_EQ(violations(), Json::array());
}

TEST_F(CloseTest, CoverWithoutReasonIsNotifiedAsAutoClose) {
    broker.set_position("AMD", -4, 100.0, 97.5);
    queue(Json{{"id", 23}, {"action", "BUY_TO_COVER"}, {"symbol", "AMD"}});
    poller->poll_once();
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0]["notification_type"], "close_reason_auto_close");
    EXPECT_NE(notices()[0]["message"].get<std::string>().find("🔄 <b>CIERRE AUTOMÁTICO</b>"), std::string::npos);
    EXPECT_NE(notices()[0]["message"].get<std::string>().find("— 4 acciones"), std::string::npos);
}

TEST_F(CloseTest, BuyThatReversesAShortOpenedHereSendsTheShortClosedNotice) {
    broker.set_quote("AMD", 100.0);
    queue(Json{{"id", 24}, {"action", "SHORT"}, {"symbol", "AMD"}, {"capital_pct", 0.04}, {"stop_loss", 102.0}});
    poller->poll_once();  // 4 shares short at 100.00, risk 2.00
    ASSERT_EQ(poller->local_positions().at("AMD"), -4);
    broker.set_quote("AMD", 97.5);
    queue(Json{{"id", 25}, {"action", "BUY"}, {"symbol", "AMD"}, {"capital_pct", 0.039}});
    poller->poll_once();
    const Json last = notices().back();
    EXPECT_EQ(last["notification_type"], "trade_open");
    // The short is closed and a long of 4 opened before the notice: the lookup finds the long.
    EXPECT_EQ(last["message"],
              "🔵 <b>Posición SHORT cerrada — AMD</b>\n\n"
              "🔵 Trailing stop / cierre automático\n"
              "💰 Entrada: $97.50 → Cierre: $97.50\n"
              "🟢 <b>P&L: +0.00% (+0.00$)</b>\n"
              "📐 <b>R: +0.00R</b> (riesgo asumido en esta operación)\n\n"
              "Usa /positions para ver tus posiciones activas.");
    EXPECT_FALSE(poller->entry_risk_distance("AMD"));
}

TEST_F(CloseTest, MultiBrokerPartialCloseGoesThroughThePartialCloser) {
    TestMultiBroker multi;
    multi.ibkr->set_position("MSFT", 12, 50.0, 51.0);
    auto multi_poller = make_poller(multi);
    queue(Json{{"id", 26}, {"action", "SELL_PARTIAL"}, {"symbol", "MSFT"}, {"sell_percentage", 0.2}});
    multi_poller->poll_once();
    ASSERT_EQ(multi.partial_closes().size(), 1u);
    EXPECT_EQ(multi.partial_closes()[0].second, 0.2);
    ASSERT_EQ(multi.ibkr->closes().size(), 1u);
    EXPECT_EQ(multi.ibkr->closes()[0].quantity, 2.0);
    EXPECT_TRUE(multi.mt5->closes().empty());
    const Json r = only_report();
    EXPECT_EQ(r["quantity"], 2);
    EXPECT_EQ(r["broker_type"], "MULTI:IBKR");
}

}  // namespace
}  // namespace tandrel::signals::test
