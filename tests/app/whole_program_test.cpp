// The whole client as a process: with tandrel-sim-server running and a test adapter registered,
// it starts, registers, connects, reports balance and positions, heartbeats, polls, and on
// Ctrl+C (SIGINT) sends the session end, stops everything in order, prints
// "[BYE] Trading Tandrel stopped safely" and exits with status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "app/credential_manager.h"
#include "platform/data_protection.h"
#include "platform/secret_store.h"
#include "sim_server_process.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::SimServerProcess;

constexpr const char* kToken = "3f2b8c1e-7d4a-4e9b-a1c2-5d6e7f809a1b";

bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

class NoSecretService final : public platform::SecretStore {
public:
    platform::SecretResult store(std::string_view, std::string_view, std::string_view) override { return {}; }
    platform::SecretResult lookup(std::string_view, std::string_view) override { return {}; }
};

// A data folder holding a configuration for `broker` and the token in the protected fallback
// file, as a second start finds them.
class Installation {
public:
    // cannot_be_stored: no token saved anywhere, and the per-user key cannot be created (its
    // folder would lie under a regular file), so a new token cannot be stored either.
    enum class Token { saved, cannot_be_stored };
    explicit Installation(const std::string& broker, Token token = Token::saved, json extra_keys = json::object()) {
        dir_ = fs::temp_directory_path() / ("tandrel-shell-" + std::to_string(::getpid()) + "-" + broker);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "TandrelData");
        if (token == Token::cannot_be_stored) {
            std::ofstream(dir_ / "config") << "a file where the key's folder would be";
        } else {
            fs::create_directories(dir_ / "config");
        }
        json config{{"version", "4.0.2"}, {"created_at", "2025-01-02T10:00:00+00:00"}, {"market", "NASDAQ"},
                    {"broker", broker}, {"broker_config", json::object()}};
        config.update(extra_keys);
        std::ofstream(dir_ / "TandrelData" / "tandrel_config.json") << config.dump(2);
        if (token == Token::cannot_be_stored) return;
        NoSecretService none;
        SecureCredentialManager store(
            none, [d = dir_] { return d / "TandrelData" / ".credentials"; },
            platform::DataProtector(dir_ / "config" / "tandrel" / "user.key", platform::DataProtector::read_machine_id()));
        if (!store.save_credential("token", kToken)) throw std::runtime_error("could not store the token");
    }
    ~Installation() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// The client under test, its console on pipes.
class ClientProcess {
public:
    ClientProcess(const Installation& install, const std::string& server_url) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
        const std::string program = testing::bin_dir() + "/tandrel_under_test";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            ::setenv("TANDREL_BASE_DIR", install.dir().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (install.dir() / "config").c_str(), 1);
            ::setenv("BASE_SERVER_IP", "http://tandrel-test.invalid", 1);
            ::setenv("SERVER_URL", "http://tandrel-test.invalid:5000", 1);
            ::setenv("TANDREL_TEST_SERVER_URL", server_url.c_str(), 1);
            // A Wednesday morning in New York: the market is open and no end-of-day wave is near,
            // whatever the real time of day.
            ::setenv("TANDREL_SIM_CLOCK", "2026-12-16T10:00:00-05:00", 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::chdir(install.dir().c_str());
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
    }
    ~ClientProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        for (auto& t : readers_) t.join();
    }

    void type(const std::string& line) {
        const std::string text = line + "\n";
        (void)!write(stdin_, text.data(), text.size());
    }
    void interrupt() { kill(pid_, SIGINT); }
    // End of console input, as when the client runs with no one at the console.
    void close_input() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    // The exit status once the process ended within the limit.
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    std::string out() {
        std::lock_guard lock(m_);
        return out_;
    }
    std::string err() {
        std::lock_guard lock(m_);
        return err_;
    }

private:
    void drain(int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            std::lock_guard lock(m_);
            into.append(buf, static_cast<std::size_t>(n));
        }
        close(fd);
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> status_;
    std::mutex m_;
    std::string out_, err_;
    std::vector<std::thread> readers_;
};

std::size_t at(const std::string& text, const std::string& fragment, std::size_t from = 0) {
    return text.find(fragment, from);
}

TEST(WholeProgram, IbkrLikeAdapterRunsTheSessionAndStopsSafelyOnCtrlC) {
    SimServerProcess sim;
    Installation install("ibkr");
    ClientProcess client(install, sim.url());
    client.type("1");  // start menu: continue with this configuration

    // Registered (automatic, then full before and after connecting), connected, synced,
    // heartbeating and polling.
    ASSERT_TRUE(eventually([&] { return !sim.requests("/api/get_pending_signals").empty(); }))
        << client.out() << client.err();
    ASSERT_TRUE(eventually([&] { return !sim.requests("/api/heartbeat").empty(); })) << client.err();

    const auto registrations = sim.bodies("/api/register_client");
    ASSERT_EQ(registrations.size(), 3u) << client.err();
    EXPECT_FALSE(registrations[0].contains("broker_type"));  // automatic registration after loading
    EXPECT_EQ(registrations[0]["broker"], "ibkr");
    for (std::size_t i : {1u, 2u}) {
        const json& full = registrations[i];
        EXPECT_EQ(full["token"], kToken);
        EXPECT_EQ(full["broker"], "ibkr");
        EXPECT_EQ(full["broker_type"], "IBKR");
        EXPECT_EQ(full["broker_account_id"], "DU5550001");
        EXPECT_EQ(full["account_mode"], "paper");
        EXPECT_EQ(full["ibkr_id"], "DU5550001");
        EXPECT_EQ(full["version"], "4.0.2");
    }
    ASSERT_EQ(sim.bodies("/api/session/start").size(), 1u);
    EXPECT_EQ(sim.bodies("/api/session/start")[0], json({{"token", kToken}, {"balance", 10000.0}}));

    const auto syncs = sim.bodies("/api/sync_positions");
    ASSERT_FALSE(syncs.empty());
    EXPECT_EQ(syncs[0]["broker"], "IBKR");
    EXPECT_EQ(syncs[0]["positions"].size(), 2u);

    const json heartbeat = sim.bodies("/api/heartbeat")[0];
    EXPECT_EQ(heartbeat["ibkr_id"], "DU5550001");
    EXPECT_EQ(heartbeat["trading_mode"], "PAPER");
    EXPECT_EQ(heartbeat["broker_symbols"], json::parse(R"(["AAPL","TSLA"])"));
    EXPECT_DOUBLE_EQ(heartbeat["positions"][0]["unrealized_pnl"].get<double>(), 12.5);
    EXPECT_DOUBLE_EQ(heartbeat["positions"][1]["unrealized_pnl"].get<double>(), -50.0);

    // The poller uses the connection token of the last registration.
    const std::string connection = sim.get("/clients")["clients"][0]["connection_tokens"].back()["connection_token"];
    EXPECT_EQ(sim.requests("/api/get_pending_signals").back()["path"], "/api/get_pending_signals/" + connection);

    ASSERT_TRUE(eventually([&] { return client.out().find("[SIGNAL] Signal Poller ACTIVE (SYNC MODE)") != std::string::npos; }))
        << client.out();
    client.interrupt();
    const auto status = client.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << client.out() << client.err();
    EXPECT_EQ(*status, 0);

    const std::string out = client.out();
    const std::string err = client.err();
    EXPECT_NE(out.find("\n\n[WARN] Shutting down gracefully...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n[BYE] Trading Tandrel stopped safely\n\n"), std::string::npos) << out;
    ASSERT_EQ(sim.bodies("/api/session/end").size(), 1u);
    EXPECT_EQ(sim.bodies("/api/session/end")[0]["token"], kToken);

    // Shutdown order.
    const std::size_t stop = at(err, "[STOP] Shutting down Trading Tandrel...");
    const std::size_t poller = at(err, "Stopping SignalPoller...", stop);
    const std::size_t disconnect = at(err, "Disconnecting from broker...", poller);
    EXPECT_NE(stop, std::string::npos) << err;
    EXPECT_NE(poller, std::string::npos) << err;
    EXPECT_NE(disconnect, std::string::npos) << err;
    EXPECT_TRUE(sim.get("/violations")["violations"].empty()) << sim.get("/violations").dump(2);
}

TEST(WholeProgram, MultiBrokerRunsThePollerOnItsThreadAndReportsBalancesAtStart) {
    SimServerProcess sim;
    Installation install("multi");
    ClientProcess client(install, sim.url());
    client.type("1");

    ASSERT_TRUE(eventually([&] { return client.out().find("[SIGNAL] Signal Poller ACTIVE - Listening for signals...") !=
                                        std::string::npos; }))
        << client.out() << client.err();
    ASSERT_TRUE(eventually([&] { return !sim.requests("/api/heartbeat").empty(); }));

    const auto balances = sim.bodies("/api/update_balance");
    ASSERT_FALSE(balances.empty());
    EXPECT_EQ(balances[0]["token"], kToken);
    EXPECT_EQ(balances[0]["current_balance"], 10000.0);
    EXPECT_EQ(balances[0]["brokers_info"],
              json::parse(R"([{"broker":"IBKR","balance":6000.0,"mode":"PAPER"},{"broker":"MT5","balance":4000.0,"mode":"LIVE"}])"));
    EXPECT_EQ(balances[0]["daily_realized_pnl"], 10.0);

    const auto syncs = sim.bodies("/api/sync_positions");
    ASSERT_GE(syncs.size(), 2u);
    EXPECT_EQ(syncs[0]["broker"], "IBKR");
    EXPECT_EQ(syncs[0]["account_key"], "IBKR:DU777");
    EXPECT_EQ(syncs[0]["account_mode"], "PAPER");
    EXPECT_FALSE(syncs[0].contains("skip_orphan_close"));
    EXPECT_EQ(syncs[1]["broker"], "MT5");
    EXPECT_EQ(syncs[1]["positions"], json::array());  // an empty list is still sent
    EXPECT_NE(client.out().find("[SYNC] MT5: 0 positions (checking for orphans)"), std::string::npos);

    const auto full = sim.bodies("/api/register_client").back();
    EXPECT_EQ(full["broker_account_id"], "unknown");
    EXPECT_FALSE(full.contains("ibkr_id"));
    EXPECT_EQ(sim.bodies("/api/heartbeat")[0]["broker_modes"], json::parse(R"({"ibkr":"PAPER","mt5":"LIVE"})"));

    client.interrupt();
    const auto status = client.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << client.out() << client.err();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(client.err().find("[BYE] User requested shutdown..."), std::string::npos);
    EXPECT_NE(client.out().find("[BYE] Trading Tandrel stopped safely"), std::string::npos);
    EXPECT_EQ(sim.bodies("/api/session/end").size(), 1u);
}

TEST(WholeProgram, CtrlCBeforeTheMainLoopEndsWithoutSessionEnd) {
    SimServerProcess sim;
    // Registration is held back by the server long enough to interrupt the start there.
    sim.fault({{"endpoint", "/api/register_client"}, {"kind", "delay"}, {"delay_ms", 3000}, {"skip", 1}});
    Installation install("ibkr");
    ClientProcess client(install, sim.url());
    client.type("1");
    ASSERT_TRUE(eventually([&] { return client.out().find("[SIGNAL] Registering with server...") != std::string::npos; }))
        << client.out() << client.err();
    client.interrupt();
    const auto status = client.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << client.out() << client.err();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(client.out().find("\n\n[WARN] Interrupted by user\n"), std::string::npos) << client.out();
    EXPECT_EQ(client.out().find("[BYE]"), std::string::npos);
    EXPECT_TRUE(sim.requests("/api/session/end").empty());
    EXPECT_TRUE(sim.requests("/api/session/start").empty());
}

TEST(WholeProgram, AnUnreadableTokenFileStopsTheStartUntilTheUserTypesTheToken) {
    SimServerProcess sim;
    Installation install("ibkr");
    // The per-user key that seals the credential file has moved away.
    fs::rename(install.dir() / "config" / "tandrel" / "user.key", install.dir() / "user.key.moved");
    {
        ClientProcess client(install, sim.url());
        client.close_input();
        const auto status = client.wait_exit(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << client.out() << client.err();
        EXPECT_EQ(*status, 1);
        const std::string out = client.out();
        EXPECT_NE(out.find("[WARN] NO SE PUEDE LEER TU TOKEN"), std::string::npos) << out;
        EXPECT_NE(out.find("[ERROR] No se puede leer tu token y no hay respuesta en la consola."), std::string::npos);
        EXPECT_EQ(client.err().find("Nuevo token generado"), std::string::npos) << client.err();
        EXPECT_TRUE(sim.requests().empty()) << "nothing reaches the server";
    }
    ClientProcess client(install, sim.url());
    client.type(kToken);
    client.type("1");  // start menu: continue
    ASSERT_TRUE(eventually([&] { return !sim.requests("/api/get_pending_signals").empty(); }))
        << client.out() << client.err();
    EXPECT_NE(client.out().find("[OK] Token guardado. Se comprobará con el servidor al continuar."), std::string::npos);
    EXPECT_EQ(sim.bodies("/api/register_client").back()["token"], kToken);
    client.interrupt();
    const auto status = client.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << client.out() << client.err();
    EXPECT_EQ(*status, 0);
}

TEST(WholeProgram, ATokenThatCannotBeStoredStopsTheStartBeforeTheServer) {
    SimServerProcess sim;
    Installation install("ibkr", Installation::Token::cannot_be_stored);
    ClientProcess client(install, sim.url());
    client.type("1");
    const auto status = client.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << client.out() << client.err();
    EXPECT_EQ(*status, 1);
    EXPECT_NE(client.out().find("[ERROR] No se pudo guardar tu token."), std::string::npos) << client.out();
    EXPECT_TRUE(sim.requests().empty()) << "nothing reaches the server";
}

TEST(WholeProgram, AWrongRiskSelectorLevelStopsTheStartNamingTheKey) {
    SimServerProcess sim;
    Installation install("ibkr", Installation::Token::saved, json{{"risk_selector_level", 7}});
    const fs::path config = install.dir() / "TandrelData" / "tandrel_config.json";
    std::stringstream before;
    before << std::ifstream(config).rdbuf();
    ClientProcess client(install, sim.url());
    client.type("1");
    const auto status = client.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << client.out() << client.err();
    EXPECT_EQ(*status, 1);
    EXPECT_NE(client.out().find("[ERROR] Configuracion invalida: 'risk_selector_level' = 7 - valores permitidos: "
                                "0, 1, 2, 3 o 4 (0 = desactivado)\n[ERROR] Configuration failed. Exiting...\n"),
              std::string::npos)
        << client.out();
    EXPECT_TRUE(sim.requests().empty()) << "nothing reaches the server";
    std::stringstream after;
    after << std::ifstream(config).rdbuf();
    EXPECT_EQ(after.str(), before.str());
}

}  // namespace
}  // namespace tandrel::app
