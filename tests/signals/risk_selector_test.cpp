// The risk selector: its rules as tables (thresholds, trailing stops, sizing), its limits (five
// positions, one per symbol and shadow id, level 0 off), the shared account with the copy
// engine, orders of unknown outcome, the monitor on a manual clock, RS_CLOSE_ALL through the
// poller, and the events the signal-server simulator receives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "poller_sim_fixture.h"
#include "journal/order_ref.h"
#include "referencing_broker.h"
#include "signals/risk_selector.h"

namespace tandrel::signals::test {
namespace {

using namespace std::chrono_literals;

Json shadow(long long id, const std::string& symbol, const std::string& action, double confidence, double price,
            Json extra_keys = Json::object()) {
    Json extra = {{"ml_confidence", confidence}, {"entry_price", price}};
    extra.update(extra_keys);
    return Json{{"id", id}, {"symbol", symbol}, {"action", action}, {"extra_data", extra}};
}

// Spins (without sleeping) until the condition holds or a few seconds have passed: for the
// monitor thread's reaction to a clock advance.
template <class F>
bool soon(F f) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::yield();
    }
    return f();
}

class RiskSelectorTest : public PollerSimTest {
protected:
    ReferencingBroker broker;
    PollerLogCapture logs;

    void SetUp() override {
        PollerSimTest::SetUp();
        clock.set_auto_advance(false);
        platform::get_logger("risk_selector")->set_level(spdlog::level::debug);
        broker.set_balance(20000.0);
    }
    void TearDown() override { platform::get_logger("risk_selector")->set_level(spdlog::level::info); }

    std::unique_ptr<RiskSelectorManager> selector(int level) {
        return std::make_unique<RiskSelectorManager>(broker, url(), kConnectionToken, level);
    }
    // Opens one aggressive position and waits for it.
    void open(RiskSelectorManager& rs, long long id, const std::string& symbol, const std::string& action,
              double price) {
        rs.process_shadow_signal(shadow(id, symbol, action, 0.9, price));
        rs.wait_for_openings();
    }
    Json rs_events() { return bodies("rs_events"); }
    // The broker's current price of the symbol (the selector reads it from the positions).
    void quote(const std::string& symbol, double price) {
        for (const model::Position& p : broker.positions_snapshot()) {
            if (p.symbol == symbol) broker.set_position(symbol, p.quantity, p.entry_price, price);
        }
    }
};

// --- rules -----------------------------------------------------------------------------------

TEST(RiskSelectorRules, LevelsTableAndOffOutsideIt) {
    for (int level : {0, -1, 5, 100}) EXPECT_FALSE(risk_level_config(level)) << level;
    struct Row {
        int level;
        double min_conf, trailing, sl;
        const char* label;
    };
    for (const Row& r : {Row{1, 0.58, 0.02, 0.015, "🟢 Bajo 25%"}, Row{2, 0.55, 0.015, 0.02, "🟡 Medio 50%"},
                         Row{3, 0.52, 0.012, 0.025, "🔴 Alto 75%"}, Row{4, 0.50, 0.01, 0.03, "💀 Máximo 100%"}}) {
        const auto c = risk_level_config(r.level);
        ASSERT_TRUE(c) << r.level;
        EXPECT_EQ(c->min_conf, r.min_conf);
        EXPECT_EQ(c->trailing_pct, r.trailing);
        EXPECT_EQ(c->sl_pct, r.sl);
        EXPECT_EQ(c->label, r.label);
    }
}

TEST(RiskSelectorRules, TrailingStopMovesOnlyInFavourAndClosesOnTouch) {
    struct Step {
        double price;
        double stop_after;
        bool closes;
    };
    struct Case {
        const char* name;
        int level;
        const char* direction;
        double entry;
        double initial_stop;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"long level 1 trails up and closes at the stop", 1, "LONG", 100.0, 98.50,
         {{99.0, 98.50, false}, {105.0, 102.90, false}, {103.0, 102.90, false}, {102.90, 102.90, true}}},
        {"long hit of the initial stop", 1, "LONG", 100.0, 98.50, {{98.50, 98.50, true}}},
        {"long below the stop closes", 2, "LONG", 100.0, 98.00, {{97.0, 98.00, true}}},
        {"short level 4 trails down and closes at the stop", 4, "SHORT", 50.0, 51.50,
         {{51.0, 51.50, false}, {48.0, 48.48, false}, {48.30, 48.48, false}, {48.48, 48.48, true}}},
        {"short hit of the initial stop", 4, "SHORT", 50.0, 51.50, {{51.60, 51.50, true}}},
        {"a new high whose trail is below the stop keeps the stop", 4, "LONG", 100.0, 97.00,
         {{97.5, 97.00, false}, {97.9, 97.00, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiskSelectorPosition p =
            new_aggressive_position("AAPL", c.direction, c.entry, c.entry, 10, *risk_level_config(c.level), "t");
        EXPECT_NEAR(p.stop_loss, c.initial_stop, 1e-9);
        for (const Step& s : c.steps) {
            const bool closes = p.update_trailing(s.price);
            EXPECT_EQ(closes, s.closes) << s.price;
            EXPECT_NEAR(p.stop_loss, s.stop_after, 1e-9) << s.price;
            if (closes) EXPECT_EQ(p.close_reason, std::optional<std::string>("TRAILING_STOP"));
        }
    }
}

TEST(RiskSelectorRules, SizingTable) {
    struct Case {
        double capital, capital_pct, kelly, price;
        std::optional<long long> quantity;
    };
    for (const Case& c : {Case{20000, 0.0, 0.4, 250, 12},     // Kelly capped at 0.15: 3,000
                          Case{20000, 0.002, 0.4, 250, 1},    // 40 of value: still one share
                          Case{20000, 0.0, 0.1, 250, 8},      // 2,000
                          Case{20000, 0.05, 0.0, 250, 4},     // the capital fraction wins
                          Case{20000, 0.0, 0.0, 250, std::nullopt},
                          Case{0, 0.05, 0.4, 250, std::nullopt}}) {
        const auto value = aggressive_position_value(c.capital, c.capital_pct, c.kelly);
        ASSERT_EQ(value.has_value(), c.quantity.has_value()) << c.capital << " " << c.capital_pct << " " << c.kelly;
        if (value) EXPECT_EQ(aggressive_quantity(*value, c.price), *c.quantity);
    }
}

TEST(RiskSelectorRules, OrderReferencesNameTheShadowSignalAndNeverReadAsTheEngines) {
    EXPECT_EQ(make_selector_order_ref(1234, 1), std::optional<std::string>("tdl-1234-rs1"));
    EXPECT_EQ(parse_selector_order_ref("tdl-1234-rs2"), (SelectorOrderRef{1234, 2}));
    for (const char* bad : {"tdl-1234-2", "tdl-1234-rs", "tdl--rs1", "tdl-01-rs1", "tdl-1-rs01", "xyz-1-rs1",
                            "tdl-1-rs1x", "tdl-12345678901234567890-rs1"}) {
        EXPECT_FALSE(parse_selector_order_ref(bad)) << bad;
    }
    EXPECT_FALSE(journal::parse_order_ref("tdl-1234-rs1"));
    for (auto [id, n] : {std::pair<long long, long long>{0, 1}, {1, 0}, {-5, 1}}) {
        EXPECT_FALSE(make_selector_order_ref(id, n));
    }
    EXPECT_FALSE(make_selector_order_ref(9'223'372'036'854'775'807LL, 9'999'999));  // longer than 31
}

// --- shadow signals --------------------------------------------------------------------------

TEST_F(RiskSelectorTest, ConfidenceThresholdPerLevel) {
    struct Case {
        int level;
        double confidence;
        bool opens;
    };
    long long id = 100;
    for (const Case& c : {Case{1, 0.58, true}, Case{1, 0.57, false}, Case{2, 0.57, true}, Case{2, 0.549, false},
                          Case{3, 0.52, true}, Case{3, 0.51, false}, Case{4, 0.50, true}, Case{4, 0.49, false}}) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " conf " << c.confidence);
        broker.clear_positions();
        broker.clear_calls();
        auto rs = selector(c.level);
        rs->process_shadow_signal(shadow(++id, "AAPL", "SHADOW_BUY", c.confidence, 250.0));
        rs->wait_for_openings();
        EXPECT_EQ(broker.orders().size(), c.opens ? 1u : 0u);
        EXPECT_EQ(rs->position("AAPL").has_value(), c.opens);
    }
    EXPECT_EQ(logs.with("[RS] AAPL: conf 0.570 < umbral 0.580 para nivel 1 — ignorada").size(), 1u);
}

TEST_F(RiskSelectorTest, OpeningSizesPlacesAReferencedOrderAndReportsIt) {
    broker.set_fill_price("MSFT", 250.4);
    auto rs = selector(1);
    rs->process_shadow_signal(Json{{"id", 77}, {"symbol", "MSFT"}, {"action", "SHADOW_BUY"}, {"kelly_fraction", 0.4},
                                   {"entry_price", 250.0}, {"extra_data", {{"ml_confidence", 0.61}}}});
    rs->wait_for_openings();
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].action, "BUY");
    EXPECT_EQ(broker.orders()[0].quantity, 12.0);
    EXPECT_EQ(broker.orders()[0].order_type, "MARKET");
    EXPECT_EQ(broker.received_refs(), std::vector<std::string>{"tdl-77-rs1"});
    const auto p = rs->position("MSFT");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->direction, "LONG");
    EXPECT_NEAR(p->stop_loss, 246.25, 1e-9);
    EXPECT_EQ(logs.with("[RS] MSFT LONG — conf=0.610 >= 0.580 → ABRIENDO posición agresiva (nivel 1)").size(), 1u);
    EXPECT_EQ(logs.with("[RS] Ejecutando BUY 12 MSFT @ ~$250.00 SL=$246.25 trail=2.0% (single-broker)").size(), 1u);
    // The entry is the fill; the stop was set from the signal's price.
    EXPECT_EQ(p->entry_price, 250.4);
    EXPECT_EQ(logs.with("[RS] ✅ MSFT LONG abierta — 12 @ $250.40 SL=$246.25").size(), 1u);

    const Json events = rs_events();
    ASSERT_EQ(events.size(), 1u);
    Json open = events[0];
    EXPECT_TRUE(open["opened_at"].is_string());
    open.erase("opened_at");
    EXPECT_EQ(open, Json::parse(R"({"token": "conn-token-ibkr-0001", "event": "rs_position_open", "symbol": "MSFT",
        "direction": "LONG", "entry_price": 250.4, "quantity": 12.0, "stop_loss": 246.25, "rs_level": 1})"));
    EXPECT_EQ(violations(), Json::array());

    const nlohmann::ordered_json status = rs->get_status();
    EXPECT_EQ(status["rs_level"], 1);
    EXPECT_EQ(status["total_processed"], 1);
    EXPECT_EQ(status["monitor_running"], false);
    EXPECT_EQ(status["open_positions"]["MSFT"]["quantity"], 12);
    EXPECT_FALSE(status["open_positions"]["MSFT"].contains("lowest_price"));
}

TEST_F(RiskSelectorTest, SignalsThatOpenNothing) {
    struct Case {
        const char* name;
        Json signal;
        std::function<void()> script;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"no price", Json{{"id", 1}, {"symbol", "AAPL"}, {"action", "SHADOW_BUY"}, {"extra_data", {{"ml_confidence", 0.9}}}},
         [] {}, "[RS] AAPL: sin precio — cancelando apertura"},
        {"kelly 0 and no capital fraction", Json{{"id", 2}, {"symbol", "AAPL"}, {"action", "SHADOW_BUY"},
                                                  {"kelly_fraction", 0}, {"extra_data", {{"ml_confidence", 0.9}, {"entry_price", 10}}}},
         [] {}, "[RS] AAPL: kelly=0 y capital_pct=0 — no operar"},
        {"no account", shadow(3, "AAPL", "SHADOW_BUY", 0.9, 10), [this] { broker.set_account(std::nullopt); },
         "[RS] AAPL: no se pudo obtener account_info"},
        {"positions unreadable", shadow(4, "AAPL", "SHADOW_BUY", 0.9, 10), [this] { broker.set_positions_unreadable(true); },
         "[RS] AAPL: posiciones del broker no disponibles — no se abre posición agresiva"},
        {"the copy engine holds the symbol", shadow(5, "AAPL", "SHADOW_SHORT", 0.9, 10),
         [this] { broker.set_position("AAPL", 7, 9.5); },
         "[RS] AAPL: la cuenta ya tiene posición en AAPL — no se abre posición agresiva"},
        {"rejected", shadow(6, "AAPL", "SHADOW_BUY", 0.9, 10),
         [this] { broker.fail_next(model::OrderFailure::rejected, "no permission"); },
         "[RS] AAPL: orden rechazada por broker — no permission"},
        {"no id", Json{{"symbol", "AAPL"}, {"action", "SHADOW_BUY"}, {"extra_data", {{"ml_confidence", 0.9}, {"entry_price", 10}}}},
         [] {}, "[RS] AAPL: señal shadow sin id o sin simbolo — ignorada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        broker.set_balance(20000.0);
        broker.set_positions_unreadable(false);
        broker.clear_positions();
        broker.clear_calls();
        c.script();
        const std::size_t refs_before = broker.received_refs().size();
        auto rs = selector(2);
        rs->process_shadow_signal(c.signal);
        rs->wait_for_openings();
        EXPECT_FALSE(rs->position("AAPL"));
        EXPECT_FALSE(logs.with(c.log).empty()) << c.log;
        const std::size_t sent = std::string(c.name) == "rejected" ? 1u : 0u;
        EXPECT_EQ(broker.received_refs().size(), refs_before + sent);
        EXPECT_TRUE(broker.orders().empty());
    }
    EXPECT_TRUE(rs_events().empty());
}

TEST_F(RiskSelectorTest, SixthSignalWithFiveOpenIsIgnored) {
    auto rs = selector(4);
    const std::vector<std::string> symbols = {"AAPL", "MSFT", "NVDA", "AMD", "TSLA"};
    for (std::size_t i = 0; i < symbols.size(); ++i) open(*rs, 10 + static_cast<long long>(i), symbols[i], "SHADOW_BUY", 100.0);
    open(*rs, 20, "META", "SHADOW_BUY", 100.0);
    EXPECT_EQ(broker.orders().size(), 5u);
    EXPECT_FALSE(rs->position("META"));
    EXPECT_EQ(logs.with("[RS] META: máximo 5 posiciones agresivas alcanzado").size(), 1u);
    EXPECT_EQ(rs->get_status()["open_positions"].size(), 5u);
}

TEST_F(RiskSelectorTest, SameShadowIdTwiceOpensOnce) {
    auto rs = selector(1);
    open(*rs, 55, "AAPL", "SHADOW_BUY", 100.0);
    rs->close_all_positions("manual");  // the symbol is free again; the id is not
    open(*rs, 55, "AAPL", "SHADOW_BUY", 100.0);
    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(logs.with("[RS] AAPL: señal 55 ya procesada").size(), 1u);
    EXPECT_EQ(rs->get_status()["total_processed"], 1);
}

// While the first opening of a symbol is still at the broker, a second shadow signal for it (or
// one beyond the free places) is refused at once: the symbol and the place are reserved.
TEST_F(RiskSelectorTest, SymbolAndPlacesAreReservedWhileOpeningsRun) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    broker.set_order_result_hook([released](const OrderCall&) -> std::optional<model::OrderResult> {
        released.wait();
        return std::nullopt;
    });
    auto rs = selector(4);
    rs->process_shadow_signal(shadow(1, "AAPL", "SHADOW_BUY", 0.9, 100));
    rs->process_shadow_signal(shadow(2, "AAPL", "SHADOW_SHORT", 0.9, 100));
    for (long long id = 3; id <= 7; ++id) {
        rs->process_shadow_signal(shadow(id, "S" + std::to_string(id), "SHADOW_BUY", 0.9, 100));
    }
    release.set_value();
    rs->wait_for_openings();
    EXPECT_EQ(broker.orders().size(), 5u);
    EXPECT_EQ(logs.with("[RS] AAPL: ya hay posición agresiva abierta").size(), 1u);
    EXPECT_EQ(logs.with("[RS] S7: máximo 5 posiciones agresivas alcanzado").size(), 1u);
    EXPECT_FALSE(rs->position("S7"));
}

TEST_F(RiskSelectorTest, LevelZeroDropsEverythingAndRunsNoMonitor) {
    auto instance = RiskSelectorManager::initialize(broker, url(), kConnectionToken, 0);
    ASSERT_EQ(RiskSelectorManager::get_instance(), instance);
    instance->process_shadow_signal(shadow(9, "AAPL", "SHADOW_BUY", 0.99, 100));
    instance->wait_for_openings();
    EXPECT_TRUE(broker.orders().empty());
    const nlohmann::ordered_json status = instance->get_status();
    EXPECT_TRUE(status["config"].is_null());
    EXPECT_EQ(status["monitor_running"], false);
    EXPECT_EQ(status["total_processed"], 0);
    EXPECT_EQ(logs.with("[RS] RiskSelectorManager inicializado — nivel 0 (OFF)").size(), 1u);
    EXPECT_EQ(logs.with("[RS] Nivel 0 — señal shadow ignorada").size(), 1u);
    EXPECT_TRUE(logs.with("[RS] Monitor loop iniciado").empty());
    RiskSelectorManager::shutdown();
    EXPECT_EQ(RiskSelectorManager::get_instance(), nullptr);
}

// --- closing on a shared account -------------------------------------------------------------

TEST_F(RiskSelectorTest, CloseTakesOnlyTheSelectorsQuantityCappedAtWhatTheBrokerHolds) {
    struct Case {
        const char* name;
        const char* action;
        double held_after_open;  // the broker's signed holding when the close comes
        std::optional<double> close_quantity;
        double left;
    };
    for (const Case& c : {Case{"the copy engine added to it", "SHADOW_BUY", 20, 10, 10},
                          Case{"part already sold elsewhere", "SHADOW_BUY", 4, 4, 0},
                          Case{"gone from the broker", "SHADOW_BUY", 0, std::nullopt, 0},
                          Case{"now short there", "SHADOW_BUY", -3, std::nullopt, -3},
                          Case{"short, copy engine added", "SHADOW_SHORT", -25, 10, -15}}) {
        SCOPED_TRACE(c.name);
        broker.clear_positions();
        broker.clear_calls();
        auto rs = selector(1);
        rs->process_shadow_signal(Json{{"id", 300}, {"symbol", "AAPL"}, {"action", c.action}, {"kelly_fraction", 0.05},
                                       {"extra_data", {{"ml_confidence", 0.9}, {"entry_price", 100.0}}}});
        rs->wait_for_openings();
        ASSERT_TRUE(rs->position("AAPL"));
        ASSERT_EQ(rs->position("AAPL")->quantity, 10.0);  // 20,000 x 0.05 / 100
        broker.clear_positions();
        if (c.held_after_open != 0) broker.set_position("AAPL", c.held_after_open, 100.0, 100.0);
        rs->close_all_positions("manual");
        const auto closes = broker.closes();
        if (c.close_quantity) {
            ASSERT_EQ(closes.size(), 1u);
            EXPECT_EQ(closes[0].quantity, c.close_quantity);
        } else {
            EXPECT_TRUE(closes.empty());
        }
        double left = 0;
        for (const model::Position& p : broker.positions_snapshot()) left += p.symbol == "AAPL" ? p.quantity : 0;
        EXPECT_EQ(left, c.left);
        ASSERT_TRUE(rs->position("AAPL"));
        EXPECT_TRUE(rs->position("AAPL")->closed);
    }
}

TEST_F(RiskSelectorTest, FailedCloseLeavesThePositionOpenForTheNextCheck) {
    auto rs = selector(1);
    open(*rs, 400, "AAPL", "SHADOW_BUY", 100.0);
    quote("AAPL", 98.0);  // below the 98.50 stop
    broker.fail_next(model::OrderFailure::temporary, "busy");
    rs->check_positions();
    EXPECT_FALSE(rs->position("AAPL")->closed);
    EXPECT_EQ(logs.with("[RS] AAPL: cierre fallido — busy").size(), 1u);
    rs->check_positions();
    EXPECT_TRUE(rs->position("AAPL")->closed);
    EXPECT_EQ(broker.received_refs(), (std::vector<std::string>{"tdl-400-rs1", "tdl-400-rs2", "tdl-400-rs3"}));
    EXPECT_EQ(logs.with("[RS] AAPL: TRAILING_STOP activado @ $98.00 (SL=$98.50)").size(), 2u);
    EXPECT_EQ(logs.with("[RS] ✅ AAPL cerrada — P&L agresivo: $-40.00 (-2.00%)").size(), 1u);
    const Json events = rs_events();
    ASSERT_EQ(events.size(), 2u);
    Json close = events[1];
    EXPECT_TRUE(close["closed_at"].is_string());
    close.erase("closed_at");
    close.erase("opened_at");
    EXPECT_EQ(close, Json::parse(R"({"token": "conn-token-ibkr-0001", "event": "rs_position_close", "symbol": "AAPL",
        "direction": "LONG", "entry_price": 100.0, "quantity": 20.0, "close_price": 98.0, "pnl": -40.0,
        "close_reason": "TRAILING_STOP", "rs_level": 1})"));
}

// --- orders of unknown outcome ---------------------------------------------------------------

TEST_F(RiskSelectorTest, OpeningOfUnknownOutcomeIsLookedUpOnceAndNeverSentAgain) {
    struct Case {
        const char* name;
        std::optional<model::BrokerOrderFate> fate;
        bool scripted;
        std::optional<double> position_quantity;
    };
    model::BrokerOrderFate filled{model::BrokerOrderState::filled, "tdl-500-rs1", "9", "BUY", 20, 20, 101.0, 0.0};
    model::BrokerOrderFate partial{model::BrokerOrderState::cancelled, "tdl-500-rs1", "9", "BUY", 20, 6, 100.5, 0.0};
    model::BrokerOrderFate working{model::BrokerOrderState::working, "tdl-500-rs1", "9", "BUY", 20, 0, std::nullopt, 0.0};
    for (const Case& c : {Case{"filled", filled, true, 20.0}, Case{"cancelled after a partial fill", partial, true, 6.0},
                          Case{"still working", working, true, std::nullopt},
                          Case{"broker cannot answer", std::nullopt, true, std::nullopt},
                          Case{"never arrived", std::nullopt, false, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        ReferencingBroker fresh;
        fresh.set_balance(20000.0);
        if (c.scripted) fresh.set_fate("tdl-500-rs1", c.fate);
        fresh.fail_next(model::OrderFailure::outcome_unknown, "orden enviada al broker, resultado desconocido");
        RiskSelectorManager rs(fresh, url(), kConnectionToken, 1);
        rs.process_shadow_signal(shadow(500, "AAPL", "SHADOW_BUY", 0.9, 100.0));
        rs.wait_for_openings();
        rs.process_shadow_signal(shadow(500, "AAPL", "SHADOW_BUY", 0.9, 100.0));  // the same id again
        rs.wait_for_openings();
        EXPECT_EQ(fresh.received_refs(), std::vector<std::string>{"tdl-500-rs1"});
        EXPECT_EQ(fresh.lookups(), 1);
        EXPECT_EQ(rs.position("AAPL").has_value(), c.position_quantity.has_value());
        if (c.position_quantity) {
            EXPECT_EQ(rs.position("AAPL")->quantity, *c.position_quantity);
            EXPECT_EQ(rs.position("AAPL")->entry_price, c.fate->average_price.value());
        }
    }
}

TEST_F(RiskSelectorTest, CloseOfUnknownOutcomeBlocksAnyNewCloseUntilTheBrokerTells) {
    auto rs = selector(1);
    open(*rs, 600, "AAPL", "SHADOW_BUY", 100.0);
    quote("AAPL", 97.0);
    broker.set_fate("tdl-600-rs2", std::nullopt);  // the broker cannot say yet
    broker.fail_next(model::OrderFailure::outcome_unknown, "time-out");
    rs->check_positions();
    EXPECT_FALSE(rs->position("AAPL")->closed);
    rs->check_positions();
    rs->close_all_positions("user_deactivated");
    EXPECT_EQ(broker.received_refs(), (std::vector<std::string>{"tdl-600-rs1", "tdl-600-rs2"}));
    EXPECT_EQ(broker.lookups(), 3);

    broker.set_fate("tdl-600-rs2", model::BrokerOrderFate{model::BrokerOrderState::filled, "tdl-600-rs2", "4", "SELL",
                                                          20, 20, 97.0, 0.0});
    rs->check_positions();
    EXPECT_TRUE(rs->position("AAPL")->closed);
    EXPECT_EQ(broker.received_refs().size(), 2u);
    EXPECT_EQ(rs_events().size(), 2u);
}

// --- the monitor -----------------------------------------------------------------------------

TEST_F(RiskSelectorTest, MonitorChecksEveryThirtySecondsOfClockAndStopsAtOnce) {
    auto rs = selector(1);
    open(*rs, 700, "AAPL", "SHADOW_BUY", 100.0);
    rs->start_monitor();
    rs->start_monitor();  // a second start does nothing
    EXPECT_EQ(logs.with("[RS] Monitor loop iniciado").size(), 1u);
    ASSERT_TRUE(soon([&] { return clock.waiters() == 1; }));  // first check done, asleep

    quote("AAPL", 105.0);
    clock.advance(29s);
    EXPECT_NEAR(rs->position("AAPL")->stop_loss, 98.50, 1e-9);  // not yet
    clock.advance(1s);
    ASSERT_TRUE(soon([&] { return std::fabs(rs->position("AAPL")->stop_loss - 102.90) < 1e-9; }));
    ASSERT_TRUE(soon([&] { return clock.waiters() == 1; }));

    quote("AAPL", 102.90);
    clock.advance(30s);
    ASSERT_TRUE(soon([&] { return rs->position("AAPL")->closed; }));
    EXPECT_EQ(rs->position("AAPL")->close_reason, std::optional<std::string>("TRAILING_STOP"));
    ASSERT_TRUE(soon([&] { return clock.waiters() == 1; }));

    const auto before = std::chrono::steady_clock::now();
    rs->stop_monitor();  // mid-sleep on a clock that does not move
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(rs->monitor_running());
    EXPECT_EQ(logs.with("[RS] Monitor loop detenido").size(), 1u);
}

TEST_F(RiskSelectorTest, PositionTheBrokerNoLongerHoldsIsMarkedClosedAfterTwoChecks) {
    auto rs = selector(1);
    open(*rs, 800, "AAPL", "SHADOW_BUY", 100.0);
    broker.clear_positions();  // closed by someone else (liquidation, by hand)
    rs->check_positions();
    EXPECT_FALSE(rs->position("AAPL")->closed);
    rs->check_positions();
    ASSERT_TRUE(rs->position("AAPL")->closed);
    EXPECT_EQ(rs->position("AAPL")->close_reason, std::optional<std::string>("EXTERNAL_CLOSE"));
    EXPECT_TRUE(broker.closes().empty());
    // Its place is free again.
    open(*rs, 801, "AAPL", "SHADOW_BUY", 100.0);
    EXPECT_FALSE(rs->position("AAPL")->closed);
}

// --- through the poller ----------------------------------------------------------------------

TEST_F(RiskSelectorTest, ShadowSignalAndRsCloseAllThroughThePoller) {
    clock.set_auto_advance(true);
    std::shared_ptr<RiskSelectorManager> rs = selector(2);
    SignalPollerOptions options;
    options.risk_selector = [rs] { return rs; };
    auto poller = make_poller(broker, options);
    queue(shadow(900, "NVDA", "SHADOW_SHORT", 0.56, 120.0));
    poller->poll_once();
    rs->wait_for_openings();
    ASSERT_TRUE(rs->position("NVDA"));
    EXPECT_EQ(broker.orders()[0].action, "SELL");
    EXPECT_EQ(broker.received_refs(), std::vector<std::string>{"tdl-900-rs1"});

    queue(Json{{"id", 901}, {"action", "RS_CLOSE_ALL"}});
    poller->poll_once();
    EXPECT_TRUE(rs->position("NVDA")->closed);
    EXPECT_EQ(rs->position("NVDA")->close_reason, std::optional<std::string>("user_deactivated"));
    EXPECT_EQ(logs.with("[RS] Cerrando todas las posiciones agresivas: ['NVDA'] (reason=user_deactivated)").size(), 1u);
    EXPECT_EQ(marked_ids(), (std::vector<long long>{900, 901}));
    const Json events = rs_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["event"], "rs_position_close");
    EXPECT_EQ(events[1]["close_reason"], "user_deactivated");
    EXPECT_TRUE(executions().empty());  // the selector's trades are not the copy engine's reports
}

}  // namespace
}  // namespace tandrel::signals::test
