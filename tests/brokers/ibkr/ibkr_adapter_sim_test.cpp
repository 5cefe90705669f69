// IBKRAdapter against tandrel-sim-tws over real sockets: connection and clients, auto-detection,
// routes and fall-backs, orders and caches, fractional cash orders, prices, history, order
// management, both liquidation paths and a disconnect in the middle of an order.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "model/order_outcome.h"
#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/loop_capable_thread.h"
#include "adapter_sim_fixture.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::eventually;
using testing::config_for;
using testing::options_for;
using testing::SimTws;

std::vector<int> sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class IbkrSim : public testing::AdapterSimTest {
protected:
    nlohmann::json orders_of(int client_id) const { return sim_->orders(client_id); }
};

TEST_F(IbkrSim, ConnectOpensMainAndFourClientsWithTheirIds) {
    auto a = connected(config_for(1));
    EXPECT_EQ(sorted(sim_->client_ids()), (std::vector<int>{1, 2, 3, 4, 5}));  // emergency: not yet
    EXPECT_TRUE(a->is_connected());
    EXPECT_EQ(a->account_id(), "DU1234567");
    EXPECT_EQ(a->get_trading_mode(), model::TradingMode::PAPER);
    for (ClientType role : kDedicatedRoles) {
        auto c = a->dedicated_client(role);
        ASSERT_TRUE(c) << to_text(role);
        EXPECT_TRUE(c->is_connected());
        EXPECT_EQ(c->client_id(), dedicated_client_id(1, role));
    }
    EXPECT_TRUE(logs_->contains("[SPECIALIZED]  4/4 clientes listos"));
    EXPECT_TRUE(logs_->contains("[IBKR-buy]  Cliente 2 conectado"));
    EXPECT_TRUE(logs_->contains("[EMERGENCY]  Cliente de emergencia configurado (conexion lazy)"));
    EXPECT_TRUE(a->cache_snapshot().account.count("NetLiquidation"));  // refreshed by the connect tail

    // A second start of a running client answers its flag and opens nothing new.
    EXPECT_TRUE(a->dedicated_client(ClientType::BUY)->start());
    const auto ids = sim_->client_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 1);

    const auto health = a->get_health_status().to_json();
    EXPECT_EQ(health["connected"], true);
    EXPECT_EQ(health["broker"], "Interactive Brokers");
    EXPECT_EQ(health["mode"], "PAPER");
    EXPECT_EQ(health["version"], "2.15.0-fractional-cashqty");
    EXPECT_EQ(health["account"], "DU1234567");
    EXPECT_EQ(health["emergency_client"]["client_id"], 11);
    EXPECT_EQ(health["emergency_client"]["connected"], false);

    EXPECT_TRUE(a->disconnect());
    EXPECT_TRUE(eventually([&] { return sim_->client_ids().empty(); }));
    EXPECT_FALSE(a->is_connected());
    EXPECT_TRUE(logs_->contains("[SPECIALIZED] Cliente cancel cerrado"));
    EXPECT_TRUE(logs_->contains(" Desconectado de IBKR"));
}

// A paper account on a port that is none of the platform's four: the account decides, and
// the mode is the same before and after a reconnect.
TEST_F(IbkrSim, PaperAccountOnAnotherPortIsPaper) {
    auto config = config_for(1, false, false);
    config["port"] = sim_->port();
    auto a = std::make_unique<IBKRAdapter>(config, options_for(sim_->port(), sim_->port()));
    ASSERT_TRUE(a->connect());
    EXPECT_EQ(a->account_id(), "DU1234567");
    EXPECT_EQ(a->get_trading_mode(), model::TradingMode::PAPER);
    EXPECT_EQ(a->get_health_status().to_json()["mode"], "PAPER");
    EXPECT_TRUE(logs_->contains("   Modo: PAPER"));
    EXPECT_TRUE(a->disconnect());
    ASSERT_TRUE(a->connect());
    EXPECT_EQ(a->get_trading_mode(), model::TradingMode::PAPER);
}

// Ctrl+C while TWS never answers the handshake: connect gives up at once, not after its 30 s.
TEST_F(IbkrSim, ConnectEndsAtOnceOnTheShutdownRequest) {
    sim_->post("/faults/stall", {{"enabled", true}});
    std::stop_source shutdown;
    IbkrAdapterOptions o = options_for(4002, sim_->port());
    o.timings.main_connect_timeout = 30s;
    o.stop = shutdown.get_token();
    IBKRAdapter a(config_for(1), o);
    auto attempt = std::async(std::launch::async, [&] { return a.connect(); });
    ASSERT_TRUE(eventually([&] {
        for (const auto& c : sim_->get("/connections")) {
            if (c.value("state", "") == "handshake") return true;
        }
        return false;
    })) << sim_->get("/connections").dump();
    const auto requested = std::chrono::steady_clock::now();
    shutdown.request_stop();
    ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready) << "connect did not end on the request";
    EXPECT_LT(std::chrono::steady_clock::now() - requested, 2s);
    EXPECT_FALSE(attempt.get());
    EXPECT_FALSE(a.is_connected());
    EXPECT_TRUE(logs_->contains(" Conexion con IBKR interrumpida: cierre solicitado"));
    EXPECT_FALSE(logs_->contains(" Error de conexion"));
}

// The shutdown request during the auto-detection's wait for the platform's API ends the
// construction at once with its own error.
TEST_F(IbkrSim, AutoDetectionEndsOnTheShutdownRequest) {
    std::stop_source shutdown;
    shutdown.request_stop();
    IbkrAdapterOptions o = options_for(4002, sim_->port());
    o.processes = [] { return std::vector<platform::ProcessInfo>{{4242, "ibgateway", "/opt/ibgateway/ibgateway", {}}}; };
    o.stop = shutdown.get_token();
    auto config = config_for(1);
    config["auto_detect"] = true;
    try {
        IBKRAdapter a(config, o);
        ADD_FAILURE() << "construction went on after the request";
    } catch (const model::BrokerConnectionError& e) {
        EXPECT_STREQ(e.what(), "Auto-deteccion interrumpida");
    }
    EXPECT_TRUE(sim_->client_ids().empty());
}

TEST_F(IbkrSim, AutoDetectionOnPaperTwsOnly) {
    IbkrAdapterOptions o = options_for(7497, sim_->port());
    const int nobody = closed_port();
    o.local_port = [this, nobody](int p) { return p == 7497 ? sim_->port() : nobody; };
    o.processes = [] {
        return std::vector<platform::ProcessInfo>{
            {4242, "java", "/usr/lib/jvm/bin/java", {"java", "-cp", "/home/u/Jts/tws/jars/*", "jclient.LoginFrame"}}};
    };
    auto config = config_for(1);
    config["auto_detect"] = true;
    config["port"] = 7497;
    std::unique_ptr<IBKRAdapter> a;
    {
        platform::ManualClock clock(platform::WallTime{} + std::chrono::hours(24 * 20000), true);
        platform::ScopedClock scoped(clock);
        const auto start = clock.now_steady();
        a = std::make_unique<IBKRAdapter>(config, o);
        EXPECT_GE(clock.now_steady() - start, 15s);  // waited for the API of the running platform
    }
    EXPECT_TRUE(logs_->contains(" IB Gateway ya esta corriendo, esperando API..."));
    EXPECT_TRUE(logs_->contains(" Probando Paper Gateway (puerto 4002)..."));
    EXPECT_TRUE(logs_->contains(" Probando Paper TWS (puerto 7497)..."));
    EXPECT_FALSE(logs_->contains("Probando Live Gateway"));
    EXPECT_TRUE(logs_->contains(" Configuracion auto-detectada correctamente"));
    EXPECT_EQ(a->port(), 7497);
    EXPECT_EQ(a->get_trading_mode(), model::TradingMode::PAPER);
    EXPECT_EQ(a->main_client_id(), 9999);
    EXPECT_EQ(a->account_id(), "DU1234567");
    EXPECT_EQ(a->effective_config()["port"], 7497);
    EXPECT_EQ(sim_->client_ids(), (std::vector<int>{9999}));

    EXPECT_TRUE(a->connect());
    EXPECT_TRUE(logs_->contains(" Reutilizando conexion activa..."));
    EXPECT_EQ(sorted(sim_->client_ids()), (std::vector<int>{2, 3, 4, 5, 9999}));  // no second main
}

TEST_F(IbkrSim, AutoDetectionThatFindsNoPortFailsTheConstruction) {
    IbkrAdapterOptions o = options_for(4002, closed_port());
    const int nobody = closed_port();
    o.local_port = [nobody](int) { return nobody; };
    o.processes = [] { return std::vector<platform::ProcessInfo>{{7, "ibgateway", "/opt/ibgateway/ibgateway", {}}}; };
    o.timings.detection_platform_wait = platform::Duration::zero();
    auto config = config_for();
    config["auto_detect"] = true;
    try {
        IBKRAdapter a(config, o);
        FAIL() << "constructed";
    } catch (const model::BrokerConnectionError& e) {
        EXPECT_STREQ(e.what(), "Auto-deteccion fallo");
    }
    EXPECT_TRUE(logs_->contains(" No se pudo auto-detectar configuracion"));
}

TEST_F(IbkrSim, PortWrittenAsTextIsThatPortAndAnUnusableOneStopsTheConstruction) {
    auto config = config_for();
    config["port"] = std::to_string(sim_->port());
    IBKRAdapter adapter(config, options_for(4002, closed_port()));  // nothing stands in for 4002
    ASSERT_TRUE(adapter.connect());
    EXPECT_EQ(adapter.get_health_status().port, sim_->port());

    config["port"] = "4002x";
    try {
        IBKRAdapter refused(config, options_for(4002, sim_->port()));
        FAIL() << "constructed with an unusable port";
    } catch (const IbkrConfigError& e) {
        EXPECT_STREQ(e.what(), "Configuracion IBKR invalida: 'port' = \"4002x\" (debe ser un entero de 1 a 65535)");
    }
}

TEST_F(IbkrSim, ConnectFailuresAreFalseOrRaised) {
    // Platform running, port closed: false.
    IbkrAdapterOptions o = options_for(4002, closed_port());
    o.processes = [] { return std::vector<platform::ProcessInfo>{{7, "ibgateway", "/opt/ibgateway/ibgateway", {}}}; };
    auto config = config_for();
    config["auto_start"] = true;
    IBKRAdapter running_no_api(config, o);
    EXPECT_FALSE(running_no_api.connect());
    EXPECT_TRUE(logs_->contains(" IB corriendo pero API no disponible"));

    // Not running, nothing to start: false.
    o.processes = [] { return std::vector<platform::ProcessInfo>{}; };
    IBKRAdapter nothing(config, o);
    EXPECT_FALSE(nothing.connect());
    EXPECT_TRUE(logs_->contains(" No se pudo iniciar IB Gateway/TWS"));

    // Opening the main connection raises.
    IBKRAdapter refused(config_for(), options_for(4002, closed_port()));
    try {
        refused.connect();
        FAIL() << "connected";
    } catch (const model::BrokerConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("No se pudo conectar a IBKR: "), std::string::npos);
    }
}

TEST_F(IbkrSim, BuyAndSellGoThroughTheirClientsAndRefreshTheCaches) {
    auto a = connected();
    const auto buy = a->execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 10));
    ASSERT_TRUE(buy.success) << buy.message;
    EXPECT_EQ(buy.status, model::OrderStatus::FILLED);
    EXPECT_EQ(buy.message, "Order filled");
    EXPECT_DOUBLE_EQ(buy.filled_quantity, 10);
    EXPECT_GT(buy.fill_price.value_or(0), 0);
    EXPECT_EQ(orders_of(2).size(), 1u);
    EXPECT_TRUE(logs_->contains("[IBKR]  Usando cliente buy para BUY AAPL"));
    EXPECT_TRUE(logs_->contains("[IBKR]  FILLED: BUY 10 AAPL @ $"));

    const auto cache = a->cache_snapshot();
    ASSERT_EQ(cache.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(cache.positions[0].quantity, 10);

    const auto sell = a->execute_trade(model::create_market_order("AAPL", model::OrderAction::SELL, 4));
    ASSERT_TRUE(sell.success) << sell.message;
    EXPECT_EQ(orders_of(3).size(), 1u);
    EXPECT_DOUBLE_EQ(sim_->position("AAPL"), 6);

    const auto positions = a->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].symbol, "AAPL");
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, 6);
    EXPECT_TRUE(logs_->contains("[POSITIONS] Obtenidas 1 posiciones via buy"));

    const auto info = a->get_account_info();
    ASSERT_TRUE(info);
    EXPECT_GT(info->balance, 90000);
    EXPECT_GT(info->buying_power, info->balance);

    const auto r = a->place_order("AAPL", "sell", 6, "MKT", 150.0, model::PlaceOrderExtras{0.05, std::nullopt, std::nullopt});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.status.value_or(""), "FILLED");
    EXPECT_TRUE(r.error.is_null());
    EXPECT_DOUBLE_EQ(r.commission.value_or(-1), 0.0);
    EXPECT_EQ(sim_->orders(3).back()["order"]["orderType"], "MKT");  // "MKT" with a price is MARKET
    EXPECT_DOUBLE_EQ(sim_->position("AAPL"), 0);
    // The day's realised P&L is the cached RealizedPnL, rounded, without a refresh.
    const auto account = a->cache_snapshot().account;
    ASSERT_TRUE(account.count("RealizedPnL"));
    EXPECT_DOUBLE_EQ(std::get<double>(a->get_daily_realized_pnl()), round2(account.at("RealizedPnL")));
}

TEST_F(IbkrSim, FractionalBuyIsASixtyDollarCashOrderAndStaysExact) {
    // Through the API TWS refuses cash-quantity stock orders (error 10244); the adapter still
    // sends them, so this needs the simulator's desktop-like setting.
    sim_->post("/settings", {{"cash_qty_stock_orders", true}});
    sim_->post("/prices", {{"symbol", "AAPL"}, {"last", 150.0}});
    auto a = connected();
    const auto r = a->place_order("AAPL", "BUY", 0.4, "MARKET", std::nullopt, model::PlaceOrderExtras{0.0, 150.0, std::nullopt});
    ASSERT_TRUE(r.succeeded()) << r.message.value_or("");
    const auto sent = orders_of(2).back()["order"];
    EXPECT_DOUBLE_EQ(sent["cashQty"].get<double>(), 60.0);
    EXPECT_DOUBLE_EQ(sent["totalQuantity"].get<double>(), 0.0);
    EXPECT_EQ(sent["tif"], "DAY");
    EXPECT_EQ(sent["orderType"], "MKT");

    const double held = sim_->position("AAPL");
    EXPECT_GT(held, 0.39);
    EXPECT_LT(held, 0.4);
    EXPECT_DOUBLE_EQ(r.filled_quantity.value_or(0), held);  // the real decimal amount
    const auto positions = a->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, held);

    const auto close = a->close_position("AAPL");
    ASSERT_TRUE(close.success) << close.message;
    EXPECT_DOUBLE_EQ(close.filled_quantity, held);
    EXPECT_DOUBLE_EQ(orders_of(3).back()["order"]["totalQuantity"].get<double>(), held);
    EXPECT_DOUBLE_EQ(sim_->position("AAPL"), 0.0);
}

TEST_F(IbkrSim, ClosingAFlatPositionIsAlreadyClosedOnEveryRoute) {
    for (bool dedicated : {true, false}) {
        SCOPED_TRACE(dedicated);
        auto a = connected(config_for(1, dedicated));
        const auto e = a->close_position("MSFT");
        EXPECT_TRUE(e.success);
        EXPECT_EQ(e.status, model::OrderStatus::FILLED);
        EXPECT_EQ(e.message, "Position MSFT already closed");
        EXPECT_FALSE(e.order_id);
        EXPECT_TRUE(sim_->orders().empty());
        a->disconnect();
        EXPECT_TRUE(eventually([&] { return sim_->client_ids().empty(); }));
    }
    EXPECT_TRUE(logs_->contains("[CLOSE] MSFT ya está cerrado (no encontrado)"));
    EXPECT_TRUE(logs_->contains("[CLOSE] MSFT ya está cerrado (no encontrado en positions)"));
}

TEST_F(IbkrSim, PartialCloseAndShortCover) {
    sim_->set_position("TSLA", 10, 240);
    auto a = connected();
    const auto part = a->close_position("TSLA", 4.0);
    ASSERT_TRUE(part.success) << part.message;
    EXPECT_EQ(orders_of(3).back()["order"]["action"], "SELL");
    EXPECT_DOUBLE_EQ(sim_->position("TSLA"), 6);

    const auto shorted = a->execute_trade(model::create_market_order("NVDA", model::OrderAction::SELL, 5));
    ASSERT_TRUE(shorted.success);
    EXPECT_DOUBLE_EQ(sim_->position("NVDA"), -5);
    const auto cover = a->close_position("NVDA");
    ASSERT_TRUE(cover.success) << cover.message;
    EXPECT_EQ(orders_of(3).back()["order"]["action"], "BUY");
    EXPECT_DOUBLE_EQ(sim_->position("NVDA"), 0);
    EXPECT_TRUE(logs_->contains("[CLOSE] Cerrando NVDA: BUY 5 acciones (posicion actual: -5)"));
}

TEST_F(IbkrSim, DroppedClientsArePassedOverAndTheMainConnectionTakesOver) {
    auto a = connected();
    sim_->post("/faults/drop", {{"client_id", 2}});
    ASSERT_TRUE(eventually([&] { return !a->dedicated_client(ClientType::BUY)->is_connected(); }));
    const auto buy = a->execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 1));
    ASSERT_TRUE(buy.success) << buy.message;
    EXPECT_EQ(orders_of(1).size(), 1u);  // the main connection placed it
    EXPECT_TRUE(orders_of(2).empty());
    EXPECT_TRUE(logs_->contains("[IBKR]  Usando cliente principal para BUY AAPL"));
    const auto positions = a->get_positions();
    ASSERT_TRUE(positions);
    EXPECT_TRUE(logs_->contains("via sell"));
}

TEST_F(IbkrSim, WithoutDedicatedClientsReadsFollowTheLoopCapabilityOfTheThread) {
    sim_->set_position("AAPL", 3, 150);
    auto a = connected(config_for(1, false));
    EXPECT_EQ(sim_->client_ids(), (std::vector<int>{1}));
    EXPECT_TRUE(logs_->contains("[SPECIALIZED] Clientes especializados deshabilitados"));
    // The test thread has no event loop: the connect tail could not refresh the caches.
    EXPECT_TRUE(logs_->contains("Skip cache update - no event loop in current thread"));
    EXPECT_EQ(a->get_positions(), std::nullopt);
    EXPECT_TRUE(logs_->contains("[POSITIONS] No hay cache ni clientes disponibles"));
    {
        platform::ScopedLoopCapableThread loop;
        const auto positions = a->get_positions();
        ASSERT_TRUE(positions);
        ASSERT_EQ(positions->size(), 1u);
        EXPECT_DOUBLE_EQ((*positions)[0].current_price, 190.0);  // the portfolio line's market price
        ASSERT_TRUE(a->get_account_info());
    }
    const auto cached = a->get_positions();  // now from the cache the loop-capable read filled
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->size(), 1u);
    EXPECT_DOUBLE_EQ((*cached)[0].current_price, 150.0);  // the cache knows the average cost only
    const auto buy = a->execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 1));
    EXPECT_TRUE(buy.success);
    EXPECT_EQ(orders_of(1).size(), 1u);
}

TEST_F(IbkrSim, ValidationComesBeforeAnyOrder) {
    auto a = connected();
    auto s = model::create_market_order("", model::OrderAction::BUY, 1);
    EXPECT_EQ(a->execute_trade(s).message, "Symbol required");
    s.symbol = "AAPL";
    s.quantity = 0;
    const auto e = a->execute_trade(s);
    EXPECT_EQ(e.message, "Quantity must be positive");
    EXPECT_EQ(e.status, model::OrderStatus::REJECTED);
    a->disconnect();
    s.quantity = 1;
    EXPECT_EQ(a->execute_trade(s).message, "Not connected to IBKR");
    EXPECT_TRUE(sim_->orders().empty());
    EXPECT_DOUBLE_EQ(std::get<double>(a->get_daily_realized_pnl()), 0.0);
    EXPECT_TRUE(logs_->contains("[IBKR] No conectado - daily realized PnL = 0"));
}

TEST_F(IbkrSim, RejectedOrderIsAFailureWithItsStatus) {
    sim_->post("/faults/reject", {{"symbol", "TSLA"}, {"reason", "test"}});
    auto a = connected();
    const auto e = a->execute_trade(model::create_market_order("TSLA", model::OrderAction::BUY, 1));
    EXPECT_FALSE(e.success);
    EXPECT_EQ(e.status, model::OrderStatus::REJECTED);
    // TWS ends a rejected order as Inactive or Cancelled, after error 201.
    EXPECT_TRUE(e.message == "Order Inactive" || e.message == "Order Cancelled") << e.message;
    EXPECT_TRUE(e.order_id);
    EXPECT_EQ(sim_->orders().size(), 1u);
}

TEST_F(IbkrSim, DisconnectInTheMiddleOfAnOrderIsOneOrderAndAFailure) {
    auto a = connected();
    sim_->post("/faults/fill-delay", {{"ms", 600000}});
    auto pending = std::async(std::launch::async, [&] {
        return a->execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 5));
    });
    ASSERT_TRUE(eventually([&] { return orders_of(2).size() == 1; }));
    sim_->post("/faults/drop", {{"client_id", 2}});
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    const auto e = pending.get();
    EXPECT_FALSE(e.success);
    EXPECT_EQ(e.status, model::OrderStatus::REJECTED);
    // The order reached TWS and may still fill: the failure says so, and callers never resend it.
    EXPECT_EQ(e.message, "Order Submitted: orden enviada al broker, resultado desconocido");
    EXPECT_TRUE(model::is_order_outcome_unknown(e.message));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim_->orders().size(), 1u);  // never sent again through another route
}

TEST_F(IbkrSim, TimedOutClientNeverSendsASecondOrder) {
    fast_clock(2ms);
    auto a = connected();
    auto sell = a->dedicated_client(ClientType::SELL);
    ASSERT_TRUE(sell);

    // A task whose caller gave up keeps the SELL thread busy, so the order waits in its queue.
    std::promise<void> release;
    auto released = release.get_future().share();
    EXPECT_THROW(sell->execute<int>(
                     [released](tws::Connection&) {
                         released.wait();
                         return 1;
                     },
                     1s),
                 ClientTimeoutError);
    driver_->set_step(50ms);
    const auto e = a->execute_trade(model::create_market_order("AAPL", model::OrderAction::SELL, 1));
    driver_->set_step(2ms);
    EXPECT_FALSE(e.success);
    EXPECT_EQ(e.message, "Execution error: Timeout 60s ejecutando en sell");
    EXPECT_TRUE(logs_->contains("no se reenvia la orden por otra via"));
    release.set_value();
    EXPECT_TRUE(eventually([&] { return sell->late_results() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sim_->orders().empty());  // withdrawn before it started: no order anywhere
    EXPECT_EQ(sell->withdrawn_tasks(), 1u);
}

TEST_F(IbkrSim, LateResultNeverReachesTheNextCaller) {
    fast_clock(2ms);
    DedicatedClient client("127.0.0.1", sim_->port(), 42, ClientType::CANCEL);
    ASSERT_TRUE(client.start());
    std::promise<void> release;
    auto released = release.get_future().share();
    EXPECT_THROW(client.execute<int>(
                     [released](tws::Connection&) {
                         released.wait();
                         return 1;
                     },
                     1s, "tarea lenta", [](const int& v) { return "valor " + std::to_string(v); }),
                 ClientTimeoutError);
    release.set_value();
    EXPECT_EQ(client.execute<int>([](tws::Connection&) { return 2; }, 60s), 2);
    EXPECT_EQ(client.late_results(), 1u);
    EXPECT_TRUE(logs_->contains("[IBKR-cancel] Resultado tardio de una tarea expirada (tarea lenta), descartado: valor 1"));
    client.stop();
}

TEST_F(IbkrSim, PriceFromThePortfolioFirstThenTheFeedAndAlwaysCancelled) {
    sim_->set_position("AAPL", 5, 180);
    auto a = connected();
    EXPECT_DOUBLE_EQ(a->get_current_price("AAPL").value_or(0), 190.0);
    EXPECT_TRUE(logs_->contains("[IBKR] Precio AAPL via portfolio: $190.00"));
    auto sent = sim_->messages_in(1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "reqMktData"), 0);

    const auto msft = a->get_current_price("MSFT");
    ASSERT_TRUE(msft);
    EXPECT_NEAR(*msft, 420.0, 0.05);
    EXPECT_TRUE(logs_->contains("(feed: LIVE)"));
    const auto iwm = a->get_current_price("IWM");
    ASSERT_TRUE(iwm);
    EXPECT_TRUE(logs_->contains("(feed: RETRASADO 15-20min)"));
    sent = sim_->messages_in(1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "reqMktData"), 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "cancelMktData"), 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "reqContractDetails"), 0);  // no blocking request on the way
}

TEST_F(IbkrSim, SymbolThatNeverTicksGivesNoneAfterThreeSeconds) {
    fast_clock(5ms);
    auto a = connected(config_for(1, false, false));
    const auto start = clock_->now_steady();
    EXPECT_FALSE(a->get_current_price("ZVZZT"));
    const auto waited = clock_->now_steady() - start;
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 4s);
    EXPECT_TRUE(logs_->contains("[IBKR] Sin precio de ZVZZT tras 3s de sondeo (el feed no envio ningun tick) - se usara fallback"));
    const auto sent = sim_->messages_in(1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "cancelMktData"), 1);
}

TEST_F(IbkrSim, HistoricalCandlesWithTheTimeframeTable) {
    auto a = connected();
    const auto m5 = a->get_historical_data("AAPL", "M5", 10);
    ASSERT_TRUE(m5);
    ASSERT_EQ(m5->size(), 10u);
    EXPECT_LT(std::stoll(m5->front().time), std::stoll(m5->back().time));
    EXPECT_GT(m5->back().high, 0);
    const auto daily = a->get_historical_data("AAPL", "D1", 3);
    ASSERT_TRUE(daily);
    EXPECT_EQ(daily->size(), 3u);
    EXPECT_EQ(daily->front().time, "0");
    EXPECT_TRUE(a->get_historical_data("AAPL", "W1", 5));
    EXPECT_TRUE(logs_->contains("[IBKR] Timeframe no soportado: W1, usando M5"));
    sim_->post("/faults/history-no-data", {{"symbol", "MSFT"}});
    EXPECT_FALSE(a->get_historical_data("MSFT"));
    EXPECT_TRUE(a->validate_symbol("AAPL"));
    EXPECT_FALSE(a->validate_symbol("NOSUCH"));
    EXPECT_EQ(a->format_symbol("aapl"), "AAPL");
    const auto md = a->get_market_data("SPY");
    EXPECT_EQ(md["symbol"], "SPY");
    EXPECT_GT(md["last"].get<double>(), 0);
}

TEST_F(IbkrSim, BracketOrdersAsTheSimulatorReceivedThem) {
    auto a = connected();
    const auto e = a->place_bracket_order("AAPL", model::OrderAction::BUY, 10, std::nullopt, 180.0, 200.0);
    ASSERT_TRUE(e.success) << e.message;
    EXPECT_EQ(e.message, "Bracket order colocada con SL=$180.0 TP=$200.0");
    const auto sent = orders_of(1);
    ASSERT_EQ(sent.size(), 3u);
    const auto parent = sent[0]["order"];
    EXPECT_EQ(parent["orderType"], "MKT");
    EXPECT_EQ(parent["transmit"], false);
    EXPECT_EQ(sent[1]["order"]["orderType"], "STP");
    EXPECT_EQ(sent[1]["order"]["action"], "SELL");
    EXPECT_DOUBLE_EQ(sent[1]["order"]["auxPrice"].get<double>(), 180.0);
    EXPECT_EQ(sent[1]["order"]["parentId"], parent["orderId"]);
    EXPECT_EQ(sent[1]["order"]["transmit"], false);
    EXPECT_EQ(sent[2]["order"]["orderType"], "LMT");
    EXPECT_DOUBLE_EQ(sent[2]["order"]["lmtPrice"].get<double>(), 200.0);
    EXPECT_EQ(sent[2]["order"]["parentId"], parent["orderId"]);
    EXPECT_EQ(sent[2]["order"]["transmit"], true);
    EXPECT_EQ(e.order_id, std::to_string(parent["orderId"].get<long long>()));

    const auto alone = a->place_bracket_order("MSFT", model::OrderAction::SELL, 2);
    ASSERT_TRUE(alone.success) << alone.message;
    EXPECT_EQ(orders_of(1).back()["order"]["transmit"], true);
    EXPECT_EQ(orders_of(1).size(), 4u);
}

TEST_F(IbkrSim, TrailingStopsAndTheirUpdate) {
    sim_->set_position("AAPL", 10, 180);
    auto a = connected();
    const auto trail = a->set_trailing_stop("AAPL", 10, 2.5);
    ASSERT_TRUE(trail.success) << trail.message;
    auto sent = orders_of(1).back()["order"];
    EXPECT_EQ(sent["orderType"], "TRAIL");
    EXPECT_EQ(sent["action"], "SELL");
    EXPECT_EQ(sent["tif"], "GTC");
    EXPECT_DOUBLE_EQ(sent["auxPrice"].get<double>(), 2.5);
    const auto v2 = a->set_trailing_stop_v2("AAPL", 10, 1.25, true);
    ASSERT_TRUE(v2.success);
    EXPECT_EQ(orders_of(1).back()["order"]["tif"], "DAY");

    ASSERT_TRUE(a->update_trailing_stop("AAPL", 185.0));  // a stop order at the price
    ASSERT_TRUE(eventually([&] { return orders_of(1).size() == 3; }));  // sent without waiting for a status
    sent = orders_of(1).back()["order"];
    EXPECT_EQ(sent["orderType"], "STP");
    EXPECT_DOUBLE_EQ(sent["auxPrice"].get<double>(), 185.0);
    const auto stop_id = sent["orderId"].get<long long>();

    ASSERT_TRUE(a->update_trailing_stop("AAPL", 186.0, 2.5));  // replaces the STP, leaves the TRAILs
    ASSERT_TRUE(eventually([&] { return orders_of(1).size() == 4; }));
    sent = orders_of(1).back()["order"];
    EXPECT_EQ(sent["orderType"], "TRAIL");
    EXPECT_DOUBLE_EQ(sent["trailingPercent"].get<double>(), 2.5);
    EXPECT_TRUE(logs_->contains("Cancelada orden de stop antigua " + std::to_string(stop_id)));
    EXPECT_EQ(a->get_order_status(std::to_string(stop_id)), model::OrderStatus::CANCELLED);
    EXPECT_EQ(a->get_order_status(std::to_string(trail.order_id.value())), model::OrderStatus::SUBMITTED);
    EXPECT_EQ(a->get_order_status("987654"), model::OrderStatus::REJECTED);
    EXPECT_FALSE(a->update_trailing_stop("MSFT", 400.0));
    EXPECT_TRUE(logs_->contains("No se encontro posicion para MSFT"));
}

TEST_F(IbkrSim, OpenOrdersOfEveryClientAreListedAndCancelledByTheirOwner) {
    fast_clock(20ms);  // the resting limit order is waited for 30 s
    auto a = connected();
    // A resting limit buy through the BUY client, a trailing stop on the main connection.
    const auto limit = a->place_order("MSFT", "BUY", 1, "LIMIT", 100.0);
    EXPECT_FALSE(limit.succeeded());  // still working after the wait
    sim_->set_position("AAPL", 10, 180);
    ASSERT_TRUE(a->set_trailing_stop("AAPL", 10, 3.0).success);

    const auto open = a->get_open_orders();
    ASSERT_EQ(open.size(), 2u);
    const auto limit_id = limit.order_id.value();
    const auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o["order_id"] == limit_id; });
    ASSERT_NE(it, open.end());
    EXPECT_EQ((*it)["symbol"], "MSFT");
    EXPECT_EQ((*it)["order_type"], "LMT");
    EXPECT_EQ((*it)["action"], "BUY");

    EXPECT_EQ(a->cancel_orders_for_symbol("AAPL", std::vector<std::string>{"LMT"}), 0);
    EXPECT_TRUE(a->cancel_order(limit_id));  // routed to the BUY client that placed it
    EXPECT_TRUE(eventually([&] { return sim_->orders(2).back()["state"]["status"] == "Cancelled"; }));
    EXPECT_FALSE(a->cancel_order("424242"));
    EXPECT_TRUE(logs_->contains("Orden 424242 no encontrada"));
    EXPECT_EQ(a->cancel_all_orders(), 1);
    EXPECT_TRUE(eventually([&] { return a->get_open_orders().empty(); }));
}

class Liquidation : public IbkrSim, public ::testing::WithParamInterface<bool> {};

TEST_P(Liquidation, CancelsEveryOrderAndClosesEveryPosition) {
    const bool emergency = GetParam();
    fast_clock(20ms);
    auto a = connected(config_for(1, true, emergency));
    EXPECT_TRUE(a->emergency_liquidate_all().success);  // empty account: nothing to do
    sim_->set_position("AAPL", 10, 180);
    sim_->set_position("MSFT", -5, 430);
    a->place_order("SPY", "BUY", 1, "LIMIT", 100.0);  // working on the BUY client
    ASSERT_TRUE(a->set_trailing_stop("AAPL", 10, 3.0).success);

    const auto r = a->emergency_liquidate_all();
    EXPECT_TRUE(r.success) << ::testing::PrintToString(r.errors);
    EXPECT_EQ(r.failure, model::OrderFailure::none);
    EXPECT_EQ(r.orders_cancelled, 2);
    EXPECT_EQ(r.positions_closed, 2);
    EXPECT_TRUE(eventually([&] { return sim_->position("AAPL") == 0 && sim_->position("MSFT") == 0; }));
    const int liquidator = emergency ? 11 : 1;
    const auto closing = orders_of(liquidator);
    ASSERT_GE(closing.size(), 2u);
    EXPECT_EQ(closing[closing.size() - 2]["order"]["tif"], "DAY");
    EXPECT_TRUE(eventually([&] { return a->get_open_orders().empty(); }));
    if (emergency) {
        EXPECT_TRUE(logs_->contains(" LIQUIDACIÓN DE EMERGENCIA via Cliente Separado"));
        EXPECT_TRUE(logs_->contains("   - Posiciones cerradas: 2"));
        const auto status = a->get_emergency_client_status().to_json();
        EXPECT_EQ(status["enabled"], true);
        EXPECT_EQ(status["connected"], true);
        EXPECT_EQ(status["client_id"], 11);
    } else {
        EXPECT_TRUE(logs_->contains(" LIQUIDACIÓN DE EMERGENCIA via conexion principal"));
        EXPECT_TRUE(logs_->contains(" Resultado: 2 cerradas, 2 ordenes canceladas, 0 errores"));
        EXPECT_EQ(a->get_emergency_client_status().to_json()["client_id"], nullptr);
    }

    sim_->set_position("TSLA", 7, 240);
    EXPECT_TRUE(a->emergency_close_symbol("TSLA", 0.0));
    EXPECT_TRUE(eventually([&] { return sim_->position("TSLA") == 0; }));
    EXPECT_TRUE(a->emergency_close_symbol("QQQ"));  // nothing held: done

    a->disconnect();
    const auto down = a->emergency_liquidate_all();
    if (!emergency) {
        EXPECT_FALSE(down.success);
        EXPECT_EQ(down.errors, (std::vector<std::string>{"No conectado"}));
        EXPECT_EQ(down.failure, model::OrderFailure::not_connected);
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Liquidation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EmergencyClient" : "MainConnection"; });

TEST_F(IbkrSim, EmergencyClientThatCannotConnectFailsTheLiquidation) {
    fast_clock(5ms);
    auto a = connected();
    sim_->post("/faults/stall", {{"enabled", true}});  // new connections never get an answer
    const auto r = a->emergency_liquidate_all();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"No se pudo conectar cliente de emergencia"}));
    EXPECT_EQ(r.failure, model::OrderFailure::not_connected);
    EXPECT_TRUE(logs_->contains("[EMERGENCY]  Error conectando:"));
    sim_->post("/faults/stall", {{"enabled", false}});
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
