// The shell against tandrel-sim-server: the broker connection's ten steps, the start-up reports,
// the main loop in threaded, main-thread and fallback modes, the closed-market block, the
// statistics line, the market-close callbacks and the shutdown order. The optional components
// that have no module yet are recording stand-ins behind their ports.
#include <mutex>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/shell.h"
#include "app/shell_components.h"
#include "platform/clock.h"
#include "shell_test_support.h"
#include "sim_server_process.h"

namespace tandrel::app {
namespace {

using namespace testing;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// One ordered record of what the components and the adapter were asked to do.
class Journal {
public:
    void add(std::string event) {
        std::lock_guard lock(m_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    // Index of an event, -1 when absent.
    int index(const std::string& event) {
        const auto all = events();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == event) return static_cast<int>(i);
        }
        return -1;
    }

private:
    std::mutex m_;
    std::vector<std::string> events_;
};

class RecordingMarketClose final : public model::MarketClosePort {
public:
    RecordingMarketClose(Journal& j, model::MarketCloseCallbacks cb) : journal(j), callbacks(std::move(cb)) {}
    void start() override { journal.add("market_close.start"); }
    void stop() override { journal.add("market_close.stop"); }
    Journal& journal;
    model::MarketCloseCallbacks callbacks;
};

class RecordingOrphans final : public model::OrphanMonitorPort {
public:
    explicit RecordingOrphans(Journal& j) : journal(j) {}
    std::vector<model::OrphanSummary> detect_orphans_on_startup() override {
        journal.add("orphans.detect");
        return {{"XOM", "LONG", 12, 101.5}, {"TSLA", "SHORT", 3, 250}};
    }
    void start() override { journal.add("orphans.start"); }
    void stop() override { journal.add("orphans.stop"); }
    Journal& journal;
};

class RecordingRiskSelector final : public model::RiskSelectorPort {
public:
    explicit RecordingRiskSelector(Journal& j) : journal(j) {}
    void initialize(model::BrokerAdapter&, const std::string& url, const std::string& token, int level) override {
        journal.add("rs.initialize " + token + " " + std::to_string(level));
        server_url = url;
    }
    void shutdown() override { journal.add("rs.shutdown"); }
    Journal& journal;
    std::string server_url;
};

class ClosedWeekend final : public model::MarketCalendarPort {
public:
    model::MarketStatusCheck check_market_status() const override {
        model::MarketStatusCheck c;
        c.is_open = false;
        c.status = "closed_weekend";
        c.message = "Mercado cerrado (fin de semana)";
        c.next_open = "2025-03-10 09:30 ET";
        return c;
    }
    std::optional<std::string> get_market_notification_cmd() const override { return "[CALENDAR] FIN DE SEMANA"; }
    std::optional<std::string> get_market_notification_telegram() const override {
        return "📅 <b>Mercado cerrado</b>";
    }
};

// A poller port over the real poller that journals its start and stop.
class JournaledPoller final : public model::SignalPollerPort {
public:
    JournaledPoller(Journal& j, std::unique_ptr<model::SignalPollerPort> real) : journal(j), real_(std::move(real)) {}
    void start() override {
        journal.add("poller.start");
        real_->start();
    }
    void run_sync(std::stop_token interrupt) override {
        journal.add("poller.run_sync");
        real_->run_sync(interrupt);
    }
    void stop() override {
        journal.add("poller.stop");
        real_->stop();
    }
    bool is_running() const override { return real_->is_running(); }
    int polling_interval() const override { return real_->polling_interval(); }
    nlohmann::ordered_json get_statistics() const override { return real_->get_statistics(); }
    void update_balance() override { real_->update_balance(); }
    Journal& journal;

private:
    std::unique_ptr<model::SignalPollerPort> real_;
};

// An adapter that journals connect and disconnect.
template <class Base>
class Journaled final : public Base {
public:
    explicit Journaled(Journal& j) : journal(j) {}
    bool connect() override {
        journal.add("broker.connect");
        return Base::connect();
    }
    bool disconnect() override {
        journal.add("broker.disconnect");
        return Base::disconnect();
    }
    Journal& journal;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.url = sim.url();
        host.adapter = &ibkr;
        ibkr.set_account_id("DU123");
        sim.post("/clients", {{"token", host.token}});
    }

    // Every optional component present, journaled; the real poller.
    ShellComponents all_components() {
        ShellComponents c;
        c.signal_poller = [this](const std::string& url, const std::string& token, model::BrokerAdapter& b,
                                 platform::HttpClient& h) {
            {
                std::lock_guard lock(poller_token_mutex);
                poller_token = token;
            }
            return std::make_unique<JournaledPoller>(journal, builtin_shell_components().signal_poller(url, token, b, h));
        };
        c.market_close_manager = [this](model::BrokerAdapter&, model::MarketCloseCallbacks cb) {
            auto m = std::make_unique<RecordingMarketClose>(journal, std::move(cb));
            market_close = m.get();
            return m;
        };
        c.window_manager = [this](const std::string& type) { journal.add("window " + type); };
        c.orphan_manager = [this](model::BrokerAdapter&, const std::string&, const std::string& token) {
            journal.add("orphans.build " + token);
            return std::make_unique<RecordingOrphans>(journal);
        };
        c.risk_selector = std::make_shared<RecordingRiskSelector>(journal);
        return c;
    }

    Shell& make_shell(ShellComponents c) {
        shell = std::make_unique<Shell>(host, std::move(c), *http, console.console());
        return *shell;
    }

    // Runs the main loop on a thread of its own, as the process's main thread would.
    void run_main_loop_async() {
        main_thread = std::thread([this] { shell->main_loop(); });
    }
    void join_main_loop() {
        if (main_thread.joinable()) main_thread.join();
    }
    // A main loop still running (a failed assertion) is interrupted before the clock goes.
    void TearDown() override {
        if (main_thread.joinable()) console.console().simulate_interrupt();
        join_main_loop();
    }

    bool printed(const std::string& text) { return console.output().find(text) != std::string::npos; }

    // Time stands still unless a test moves it; it starts 2 s before a multiple of 300 s.
    platform::ManualClock clock{platform::WallTime{} + std::chrono::seconds(1'799'999'998)};
    platform::ScopedClock scoped{clock};
    SimServerProcess sim;
    LogCapture logs;
    TestConsole console;
    std::unique_ptr<platform::HttpClient> http = platform::make_http_client();
    Journal journal;
    TestAppHost host;
    Journaled<TestIbkrAdapter> ibkr{journal};
    Journaled<TestMultiAdapter> multi{journal};
    std::unique_ptr<Shell> shell;
    std::thread main_thread;
    RecordingMarketClose* market_close = nullptr;
    std::mutex poller_token_mutex;  // the main loop's thread writes it, the test reads it
    std::string poller_token;

    std::string seen_poller_token() {
        std::lock_guard lock(poller_token_mutex);
        return poller_token;
    }
};

// --- connection ------------------------------------------------------------------------------

TEST_F(ShellTest, ConnectionRunsItsStepsAndRegistersAgainWithTheAccountId) {
    host.account_id = "";
    host.connection = "ct-before";
    Shell& s = make_shell(all_components());
    ASSERT_TRUE(s.connect_to_broker());

    EXPECT_TRUE(host.is_paper_trading());
    EXPECT_DOUBLE_EQ(host.current_balance(), 10000.0);
    EXPECT_EQ(host.risk_day_balance, 10000.0);
    EXPECT_EQ(host.broker_account_id(), "DU123");
    for (const char* line : {"info - [CONNECT] Connecting to ibkr...", "info - [OK] Connected to ibkr (PAPER mode)",
                             "info - [MONEY] Balance: $10,000.00", "info - [CASH] Buying Power: $40,000.00",
                             "info - [ORPHAN] OrphanManager inicializado",
                             "warning - [ORPHAN] Detectadas 2 posiciones huerfanas al inicio",
                             "warning - [ORPHAN]   - XOM: LONG x12 @ 101.5",
                             "info - [RS] RiskSelectorManager inicializado (nivel 0 — inactivo)",
                             "info - [ID] Broker Account ID: DU123",
                             "info - [ID] Re-registro con broker_account_id: DU123"}) {
        EXPECT_TRUE(logs.contains(line)) << line << "\n" << logs.text();
    }
    EXPECT_EQ(journal.events(),
              (std::vector<std::string>{"broker.connect", "window gateway", "orphans.build " + host.token,
                                        "orphans.detect", "rs.initialize ct-before 0"}));
    const auto registration = sim.bodies("/api/register_client").back();
    EXPECT_EQ(registration["broker_account_id"], "DU123");
    EXPECT_EQ(registration["account_mode"], "paper");
    ASSERT_EQ(sim.bodies("/api/session/start").size(), 1u);
    EXPECT_EQ(sim.bodies("/api/session/start")[0]["balance"], 10000.0);
}

TEST_F(ShellTest, TheRiskSelectorStartsAtTheConfiguredLevel) {
    host.connection = "ct-7";
    host.rs_level = 3;
    Shell& s = make_shell(all_components());
    ASSERT_TRUE(s.connect_to_broker());
    const auto events = journal.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "rs.initialize ct-7 3"), events.end());
    EXPECT_TRUE(logs.contains("info - [RS] RiskSelectorManager inicializado (nivel 3 — activo)")) << logs.text();
}

TEST_F(ShellTest, LiveAccountAndAdapterWithoutSnapshot) {
    ibkr.mode_on_connect = model::TradingMode::LIVE;
    ibkr.set_account(std::nullopt);
    Shell& s = make_shell(ShellComponents{});
    ASSERT_TRUE(s.connect_to_broker());
    EXPECT_FALSE(host.is_paper_trading());
    EXPECT_TRUE(logs.contains("[OK] Connected to ibkr (LIVE mode)"));
    EXPECT_TRUE(logs.contains("[MONEY] Balance: $0.00"));
    EXPECT_TRUE(logs.contains("[CASH] Buying Power: $0.00"));
}

TEST_F(ShellTest, ConnectionFailuresReportFalse) {
    Shell& s = make_shell(ShellComponents{});
    ibkr.connect_result = false;
    EXPECT_FALSE(s.connect_to_broker());
    EXPECT_TRUE(logs.contains("error - Failed to connect to ibkr"));
    ibkr.connect_result = true;
    ibkr.connect_throws = true;
    EXPECT_FALSE(s.connect_to_broker());
    EXPECT_TRUE(logs.contains("error - Error connecting to broker: gateway not reachable"));
    host.adapter = nullptr;
    EXPECT_FALSE(s.connect_to_broker());
    EXPECT_TRUE(logs.contains("error - No broker adapter available"));
    EXPECT_TRUE(sim.requests("/api/session/start").empty());
}

TEST_F(ShellTest, FailingOptionalComponentsAreLoggedAndLeftOut) {
    ShellComponents c = all_components();
    c.orphan_manager = [](model::BrokerAdapter&, const std::string&, const std::string&) -> std::unique_ptr<model::OrphanMonitorPort> {
        throw std::runtime_error("no slave positions");
    };
    c.window_manager = [](const std::string&) { throw std::runtime_error("no window"); };
    struct FailingRs : model::RiskSelectorPort {
        void initialize(model::BrokerAdapter&, const std::string&, const std::string&, int) override {
            throw std::runtime_error("rs down");
        }
        void shutdown() override {}
    };
    c.risk_selector = std::make_shared<FailingRs>();
    Shell& s = make_shell(std::move(c));
    ASSERT_TRUE(s.connect_to_broker());
    EXPECT_FALSE(s.has_orphan_monitor());
    EXPECT_TRUE(logs.contains("error - [ORPHAN] Error inicializando OrphanManager: no slave positions"));
    EXPECT_TRUE(logs.contains("warning - [WINDOW] Error activando ventana: no window"));
    EXPECT_TRUE(logs.contains("warning - [RS] Error inicializando RiskSelectorManager: rs down"));
}

TEST_F(ShellTest, MultiBrokerConnectionSumsTheBrokers) {
    host.adapter = &multi;
    host.name = "multi";
    Shell& s = make_shell(ShellComponents{});
    ASSERT_TRUE(s.connect_to_broker());
    EXPECT_TRUE(logs.contains("[OK] Multi-Broker connected: ibkr, mt5 (PAPER mode)"));
    EXPECT_TRUE(logs.contains("[MONEY] IBKR: $6,000.00"));
    EXPECT_TRUE(logs.contains("[MONEY] MT5: $4,000.00"));
    EXPECT_TRUE(logs.contains("[MONEY] TOTAL: $10,000.00"));
    EXPECT_DOUBLE_EQ(host.current_balance(), 10000.0);
    // No account id for the manager: one registration only (the start's), none here.
    EXPECT_TRUE(sim.requests("/api/register_client").empty());
}

TEST_F(ShellTest, UnknownBrokerRegistersWithoutAccountDataThenFailsToConnect) {
    host.adapter = nullptr;  // the registry had no such adapter
    host.name = "nonexistent";
    Shell& s = make_shell(ShellComponents{});
    s.run();
    const auto body = sim.bodies("/api/register_client").back();
    EXPECT_EQ(body["broker_account_id"], "unknown");
    EXPECT_FALSE(body.contains("ibkr_id"));
    EXPECT_TRUE(printed("[CONNECT] Connecting to broker...\n[ERROR] Failed to connect to broker\n")) << console.output();
}

// --- start-up reports ------------------------------------------------------------------------

TEST_F(ShellTest, StartupReportsOfTheMultiBrokerManager) {
    host.adapter = &multi;
    host.name = "multi";
    {
        std::lock_guard lock(multi.m_);
        multi.accounts = {{"ibkr", account(6000, 1)}, {"mt5", std::nullopt}};
        multi.positions_by_broker = {{"ibkr", std::vector<model::Position>{position("AAPL", 3, 100, 101, 3)}},
                                     {"mt5", std::nullopt}};
    }
    Shell& s = make_shell(ShellComponents{});
    s.report_initial_balances();
    s.sync_initial_positions();

    const auto balances = sim.bodies("/api/update_balance");
    ASSERT_EQ(balances.size(), 1u);
    EXPECT_EQ(balances[0].dump(),
              json::parse(R"({"token":")" + host.token +
                          R"(","current_balance":6000.0,"brokers_info":[{"broker":"IBKR","balance":6000.0,"mode":"PAPER"}],"daily_realized_pnl":10.0})")
                  .dump());
    EXPECT_EQ(sim.requests("/api/update_balance")[0]["headers"].value("Authorization", ""), "");

    const auto syncs = sim.bodies("/api/sync_positions");
    ASSERT_EQ(syncs.size(), 1u);  // the broker whose list could not be read is skipped
    EXPECT_EQ(syncs[0].dump(),
              json::parse(R"({"token":")" + host.token +
                          R"(","positions":[{"symbol":"AAPL","quantity":3.0,"entry_price":100.0,"current_price":101.0,"unrealized_pnl":3.0}],"broker":"IBKR","account_key":"IBKR:DU777","account_mode":"PAPER"})")
                  .dump());
    EXPECT_TRUE(logs.contains("error - [SYNC] Error obteniendo posiciones de mt5"));
    EXPECT_TRUE(printed("[SYNC] Syncing existing positions with server...\n[SYNC] IBKR: 1 positions\n[OK] Total: 1 synced, 0 orphans closed\n"))
        << console.output();
    EXPECT_TRUE(sim.get("/violations")["violations"].empty()) << sim.get("/violations").dump(2);
}

TEST_F(ShellTest, StartupSyncOfASingleAdapter) {
    Shell& s = make_shell(ShellComponents{});
    s.report_initial_balances();
    EXPECT_TRUE(logs.contains("[BALANCE] No es multi-broker o no tiene get_account_info_by_broker"));
    EXPECT_TRUE(sim.requests("/api/update_balance").empty());

    s.sync_initial_positions();
    EXPECT_TRUE(printed("[OK] No positions to sync\n"));
    ibkr.set_positions(std::vector<model::Position>{position("AAPL", 3, 100, 101, 3)});
    s.sync_initial_positions();
    EXPECT_TRUE(printed("[OK] Synced 1 positions to server\n"));
    ibkr.set_positions(std::nullopt);
    s.sync_initial_positions();
    EXPECT_TRUE(printed("[WARN] Sync errors: No se pudieron obtener posiciones del broker\n"));

    host.name = "mt5";
    TestBrokerAdapter plain;
    host.adapter = &plain;  // no start-up sync offered
    s.sync_initial_positions();
    EXPECT_TRUE(printed("[INFO] Sync not implemented for broker: mt5\n"));
}

// --- main loop -------------------------------------------------------------------------------

TEST_F(ShellTest, ThreadedModeWaitsInOneSecondStepsAndShutsDownInOrderOnCtrlC) {
    host.adapter = &multi;
    host.name = "multi";
    host.connection = "ct-multi";
    Shell& s = make_shell(all_components());
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();

    ASSERT_TRUE(eventually([&] { return printed("   (Press Ctrl+C to stop)\n\n[MARKET] Market Close Manager ACTIVE"); }))
        << console.output();
    EXPECT_EQ(seen_poller_token(), "ct-multi");
    EXPECT_TRUE(logs.contains("[SIGNAL] Using connection_token: ct-multi... (multi)"));
    EXPECT_TRUE(printed("[SIGNAL] Signal Poller ACTIVE - Listening for signals...\n   Polling every 5 seconds\n"));
    EXPECT_TRUE(printed("[ORPHAN] Orphan position monitoring ACTIVE\n"));
    EXPECT_LT(journal.index("orphans.start"), journal.index("poller.start"));
    EXPECT_LT(journal.index("poller.start"), journal.index("market_close.start"));
    ASSERT_TRUE(eventually([&] { return !sim.requests("/api/heartbeat").empty(); }));

    // Two seconds later the wall clock is a multiple of 300: one statistics line.
    ASSERT_TRUE(eventually([&] { return clock.waiters() >= 3; }));
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return logs.contains("info - [STATS] Estadisticas SignalPoller: {\"version\":\"2.58\""); }))
        << logs.text();

    console.console().simulate_interrupt();
    join_main_loop();
    EXPECT_TRUE(logs.contains("info - [BYE] User requested shutdown..."));
    EXPECT_TRUE(printed("\n\n[WARN] Shutting down gracefully...\n"));
    EXPECT_TRUE(printed("\n[BYE] Trading Tandrel stopped safely\n\n"));
    EXPECT_FALSE(host.is_running());
    ASSERT_EQ(sim.requests("/api/session/end").size(), 1u);

    const int close = journal.index("market_close.stop");
    const int poller = journal.index("poller.stop");
    const int orphans = journal.index("orphans.stop");
    const int rs = journal.index("rs.shutdown");
    const int disconnect = journal.index("broker.disconnect");
    EXPECT_TRUE(close >= 0 && close < poller && poller < orphans && orphans < rs && rs < disconnect)
        << ::testing::PrintToString(journal.events());
    for (const char* line : {"Stopping MarketCloseManager...", "Stopping SignalPoller...", "Stopping OrphanManager...",
                             "[RS] RiskSelectorManager detenido", "Disconnecting from broker..."}) {
        EXPECT_TRUE(logs.contains(line)) << line;
    }
    EXPECT_FALSE(shell->session().heartbeat_running());
}

TEST_F(ShellTest, SingleIbkrAdapterRunsThePollerOnTheMainThreadAfterTheMonitors) {
    Shell& s = make_shell(all_components());
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return journal.index("poller.run_sync") >= 0; }));
    EXPECT_TRUE(logs.contains("[SIGNAL] Detectado IBKR - Usando modo SYNC"));
    EXPECT_LT(journal.index("orphans.start"), journal.index("market_close.start"));
    EXPECT_LT(journal.index("market_close.start"), journal.index("poller.run_sync"));
    EXPECT_EQ(journal.index("poller.start"), -1);
    EXPECT_FALSE(printed("[SIGNAL] Signal Poller ACTIVE - Listening for signals..."));

    ASSERT_TRUE(eventually([&] { return logs.contains("[SIGNAL POLLER] v2.57 ACTIVE"); }));
    console.console().simulate_interrupt();
    join_main_loop();
    EXPECT_TRUE(printed("\n\n[WARN] Shutting down gracefully...\n"));
    EXPECT_TRUE(printed("[BYE] Trading Tandrel stopped safely"));
    EXPECT_FALSE(logs.contains("[BYE] User requested shutdown..."));
    EXPECT_EQ(sim.requests("/api/session/end").size(), 1u);
    EXPECT_GE(journal.index("broker.disconnect"), 0);
}

TEST_F(ShellTest, WithoutAPollerTheFallbackRunsAndCtrlCShutsDown) {
    ShellComponents c = all_components();
    c.signal_poller = nullptr;
    Shell& s = make_shell(std::move(c));
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return journal.index("market_close.start") >= 0; }));
    EXPECT_TRUE(printed("[SIGNAL] Listening for signals from master bot...\n   (Press Ctrl+C to stop)\n\n"));
    EXPECT_EQ(journal.index("orphans.start"), -1);  // built at connection, never started without a poller
    ASSERT_TRUE(eventually([&] { return clock.waiters() >= 2; }));
    clock.advance(2s);  // a multiple of 300 passes: no poller, no statistics line
    console.console().simulate_interrupt();
    join_main_loop();
    EXPECT_FALSE(logs.contains("[STATS] Estadisticas SignalPoller"));
    EXPECT_TRUE(printed("\n\n[WARN] Shutting down gracefully...\n"));
    EXPECT_TRUE(printed("[BYE] Trading Tandrel stopped safely"));
}

TEST_F(ShellTest, APollerThatCannotStartFallsBack) {
    ShellComponents c = all_components();
    c.signal_poller = [](const std::string&, const std::string&, model::BrokerAdapter&,
                         platform::HttpClient&) -> std::unique_ptr<model::SignalPollerPort> {
        throw std::runtime_error("poller broken");
    };
    host.connection = "";
    ibkr.set_account_id("");  // no registration after connecting: no connection token
    Shell& s = make_shell(std::move(c));
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return journal.index("market_close.start") >= 0; }));
    EXPECT_TRUE(logs.contains("[SIGNAL] Using master_token: " + host.token.substr(0, 12) + "... (legacy)"));
    EXPECT_TRUE(logs.contains("error - [ERROR] Error iniciando SignalPoller: poller broken"));
    EXPECT_TRUE(printed("[WARN] SignalPoller failed to start: poller broken\n   Falling back to legacy signal processing...\n\n"
                        "[SIGNAL] Listening for signals from master bot...\n   (Press Ctrl+C to stop)\n\n"))
        << console.output();
    console.console().simulate_interrupt();
    join_main_loop();
    EXPECT_TRUE(printed("[BYE] Trading Tandrel stopped safely"));
    EXPECT_FALSE(s.has_signal_poller());
}

// A poller whose thread cannot be started.
class UnstartablePoller final : public model::SignalPollerPort {
public:
    void start() override { throw std::runtime_error("no thread"); }
    void run_sync(std::stop_token) override {}
    void stop() override {}
    bool is_running() const override { return false; }
    int polling_interval() const override { return 5; }
    nlohmann::ordered_json get_statistics() const override { return nlohmann::ordered_json::object(); }
    void update_balance() override {}
};

// Without a poller, with one that cannot be built, and with one that cannot start, the legacy
// path takes the signals: the server's latest signal is fetched, handled and marked.
class FallbackTest : public ShellTest {
protected:
    void expect_legacy_path_runs(model::SignalPollerFactory poller, bool multi_adapter, const std::string& shown) {
        safety::RiskProtectionManager risk;
        host.risk = &risk;
        if (multi_adapter) {
            host.adapter = &multi;
            host.name = "multi";
        }
        sim.post("/latest_signal", {{"token", host.token}, {"signal", {{"id", 501}, {"action_type", "CANCEL_STOP"},
                                                                       {"symbol", "AAPL"}, {"order_id", "77"}}}});
        ShellComponents components = all_components();
        components.signal_poller = std::move(poller);
        Shell& s = make_shell(std::move(components));
        ASSERT_TRUE(s.connect_to_broker());
        run_main_loop_async();
        ASSERT_TRUE(eventually([&] { return logs.contains("[OK] Signal #501 marked as processed"); })) << logs.text();
        EXPECT_TRUE(logs.contains("[SIGNAL] Signal polling started"));
        EXPECT_TRUE(logs.contains("[ERROR] Canceling stop order: AAPL (order: 77)"));
        EXPECT_EQ(sim.bodies("/api/mark_signal_processed").at(0)["signal_id"], 501);
        EXPECT_TRUE(printed(shown)) << console.output();
        EXPECT_FALSE(logs.contains("Legacy signal loop not available"));
        console.console().simulate_interrupt();
        join_main_loop();
        EXPECT_TRUE(printed("[BYE] Trading Tandrel stopped safely"));
        host.risk = nullptr;
    }
};

TEST_F(FallbackTest, WithoutAPollerComponent) {
    expect_legacy_path_runs(nullptr, false, "[SIGNAL] Listening for signals from master bot...\n");
}

TEST_F(FallbackTest, WhenThePollerCannotBeBuilt) {
    expect_legacy_path_runs(
        [](const std::string&, const std::string&, model::BrokerAdapter&, platform::HttpClient&)
            -> std::unique_ptr<model::SignalPollerPort> { throw std::runtime_error("poller broken"); },
        false, "[WARN] SignalPoller failed to start: poller broken\n   Falling back to legacy signal processing...\n");
}

TEST_F(FallbackTest, WhenThePollerCannotStart) {
    expect_legacy_path_runs(
        [](const std::string&, const std::string&, model::BrokerAdapter&, platform::HttpClient&)
            -> std::unique_ptr<model::SignalPollerPort> { return std::make_unique<UnstartablePoller>(); },
        true, "[WARN] SignalPoller failed to start: no thread\n   Falling back to legacy signal processing...\n");
}

TEST_F(ShellTest, WithoutTheLegacyPathTheClientSaysItIsNotTrading) {
    ShellComponents c = all_components();
    c.signal_poller = nullptr;
    Shell& s = make_shell(std::move(c));
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return printed("the client is NOT trading"); }));
    console.console().simulate_interrupt();
    join_main_loop();
}

TEST_F(ShellTest, AClosedMarketPrintsItsBlockWaitsThreeSecondsAndStartsEverything) {
    sim.post("/clients", {{"token", host.token}, {"linked", true}});
    ShellComponents c = all_components();
    c.market_calendar = std::make_shared<ClosedWeekend>();
    host.adapter = &multi;
    host.name = "multi";
    Shell& s = make_shell(std::move(c));
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();

    const std::string dash(60, '-');
    ASSERT_TRUE(eventually([&] { return printed("      Recibiras una notificacion en Telegram cuando el mercado abra.\n\n"); }))
        << console.output();
    EXPECT_TRUE(printed("[CALENDAR] FIN DE SEMANA\n\n" + dash + "\n[INFO] El bot puede seguir ejecutandose para:\n"
                        "   - Recibir notificacion cuando el mercado abra\n   - Monitorear posiciones huerfanas existentes\n"
                        "   - Estar listo para cuando el mercado abra\n" + dash +
                        "\n\n[TIP] Puedes cerrar el bot (Ctrl+C) o dejarlo corriendo.\n"))
        << console.output();
    const auto notice = sim.bodies("/api/notify_client").at(0);
    EXPECT_EQ(notice["notification_type"], "market_status_closed_weekend");
    EXPECT_EQ(notice["suppress_minutes"], 60);
    EXPECT_EQ(notice["message"], "📅 <b>Mercado cerrado</b>");
    EXPECT_TRUE(logs.contains("[MARKET] Estado: closed_weekend"));
    EXPECT_TRUE(logs.contains("[MARKET] Mercado cerrado (fin de semana)"));
    EXPECT_TRUE(logs.contains("[MARKET] Proxima apertura: 2025-03-10 09:30 ET"));
    EXPECT_TRUE(logs.contains("[MARKET] Notificacion Telegram enviada al cliente"));

    // Still waiting its 3 seconds: nothing started yet.
    ASSERT_TRUE(eventually([&] { return clock.waiters() >= 1; }));
    clock.advance(2s);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.requests("/api/heartbeat").empty());
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return journal.index("market_close.start") >= 0; }));
    EXPECT_GE(journal.index("poller.start"), 0);
    EXPECT_GE(journal.index("orphans.start"), 0);
    console.console().simulate_interrupt();
    join_main_loop();
    EXPECT_TRUE(printed("[BYE] Trading Tandrel stopped safely"));
}

TEST_F(ShellTest, ShutdownWithADisconnectedBrokerStillStopsEveryMonitor) {
    host.adapter = &multi;
    host.name = "multi";
    Shell& s = make_shell(all_components());
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return journal.index("market_close.start") >= 0; }));
    multi.disconnect();  // the connection is lost while the client runs
    console.console().simulate_interrupt();
    join_main_loop();
    EXPECT_TRUE(sim.requests("/api/session/end").empty());
    EXPECT_FALSE(logs.contains("Disconnecting from broker..."));
    EXPECT_EQ(multi.disconnects.load(), 1);  // only the loss itself
    for (const char* e : {"market_close.stop", "poller.stop", "orphans.stop", "rs.shutdown"}) {
        EXPECT_GE(journal.index(e), 0) << e;
    }
    EXPECT_TRUE(printed("[BYE] Trading Tandrel stopped safely"));
}

TEST_F(ShellTest, MarketCloseCallbacksPrintLogAndCallTheServer) {
    sim.post("/clients", {{"token", host.token}, {"linked", true}});
    host.adapter = &multi;
    host.name = "multi";
    Shell& s = make_shell(all_components());
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return journal.index("market_close.start") >= 0; }));
    ASSERT_NE(market_close, nullptr);

    // The new day starts the risk guards' day with the balance of that moment.
    multi.set_account(account(12'345.0, 20'000.0));
    host.risk_day_balance.reset();
    // As the monitor's thread would call them.
    std::thread monitor([&] {
        const auto& cb = market_close->callbacks;
        cb.on_liquidation_start("first");
        cb.on_liquidation_complete(model::LiquidationSummary{3, 2, {}});
        cb.on_liquidation_complete(model::LiquidationSummary{0, 1, {"AAPL: rejected"}});
        EXPECT_EQ(cb.on_new_trading_day("2025-03-04"), std::nullopt);
        cb.on_market_closed();
    });
    monitor.join();
    EXPECT_EQ(host.risk_day_balance, 12'345.0);
    const std::string rule(60, '=');
    EXPECT_TRUE(printed("\n" + rule + "\n[LIQUIDATION] LIQUIDACION DE EMERGENCIA - FASE: FIRST\n" + rule + "\n\n"));
    EXPECT_TRUE(logs.contains("warning - [LIQUIDATION] Iniciando liquidacion de emergencia - Fase: first"));
    EXPECT_TRUE(logs.contains("info - [LIQUIDATION] Completada: 3 posiciones, 2 ordenes"));
    EXPECT_TRUE(logs.contains("warning - [LIQUIDATION] Errores: [AAPL: rejected]"));
    EXPECT_EQ(sim.requests("/api/session/start").size(), 2u);  // the start's and the new day's
    EXPECT_EQ(sim.requests("/api/telegram/send_daily_summary").size(), 1u);
    // The P&L is the day's realised P&L the poller's balance updates reported so far.
    EXPECT_TRUE(printed("\n[DAILY_SUMMARY] Resumen diario enviado al cliente (0 trades, PnL: $")) << console.output();

    console.console().simulate_interrupt();
    join_main_loop();
}

TEST_F(ShellTest, ControlSurface) {
    Shell& s = make_shell(all_components());
    EXPECT_FALSE(s.pause_signals());
    EXPECT_FALSE(s.resume_signals());
    EXPECT_EQ(s.get_signal_statistics(), std::nullopt);
    EXPECT_FALSE(s.force_balance_update());

    host.adapter = &multi;
    host.name = "multi";
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return journal.index("poller.start") >= 0; }));
    EXPECT_TRUE(s.pause_signals());
    EXPECT_TRUE(logs.contains("[PAUSE] Procesamiento de senales PAUSADO"));
    EXPECT_TRUE(s.resume_signals());
    EXPECT_TRUE(logs.contains("[PLAY] Procesamiento de senales REANUDADO"));
    EXPECT_FALSE(s.resume_signals());  // already running
    ASSERT_TRUE(s.get_signal_statistics().has_value());
    EXPECT_EQ((*s.get_signal_statistics())["version"], "2.58");
    const auto before = sim.requests("/api/update_balance").size();
    EXPECT_TRUE(s.force_balance_update());
    EXPECT_GT(sim.requests("/api/update_balance").size(), before);
    EXPECT_TRUE(logs.contains("[MONEY] Balance actualizado manualmente"));
    console.console().simulate_interrupt();
    join_main_loop();
}

TEST_F(ShellTest, TheIbkrPollerCannotBeResumed) {
    Shell& s = make_shell(all_components());
    ASSERT_TRUE(s.connect_to_broker());
    run_main_loop_async();
    ASSERT_TRUE(eventually([&] { return logs.contains("[SIGNAL POLLER] v2.57 ACTIVE"); }));
    EXPECT_TRUE(s.pause_signals());  // ends run_sync: the shell then shuts down
    join_main_loop();
    EXPECT_FALSE(s.resume_signals());
    EXPECT_TRUE(logs.contains("warning - [WARN] IBKR requiere reiniciar el bot para reanudar"));
    EXPECT_TRUE(printed("[BYE] Trading Tandrel stopped safely"));
}

}  // namespace
}  // namespace tandrel::app
