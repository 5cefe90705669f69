// The start-up position sync of a single adapter, over the Interactive Brokers adapter against
// both simulators: the positions of the simulated account reach tandrel-sim-server in the
// start-up form.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/startup_position_sync.h"
#include "brokers/ibkr/ibkr_adapter.h"
#include "sim_tws_fixture.h"
#include "test_support.h"

namespace tandrel::brokers::ibkr {
namespace {

using namespace std::chrono_literals;

// tandrel-sim-server on a free port.
class SimServer {
public:
    SimServer() : http_(platform::make_http_client()) {
        const std::string path = testing::bin_dir() + "/tandrel-sim-server";
        std::vector<std::string> args = {path, "--port", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char name[] = "/tmp/tandrel-ibkr-server-out-XXXXXX";
        out_fd_ = ::mkstemp(name);
        ::unlink(name);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_fd_, STDOUT_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string text;
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            char buf[128];
            const auto n = ::pread(out_fd_, buf, sizeof buf, static_cast<off_t>(text.size()));
            if (n > 0) text.append(buf, static_cast<std::size_t>(n));
            const auto at = text.find("LISTENING ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port_ = std::stoi(text.substr(at + 10));
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
    }
    ~SimServer() {
        http_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
    }
    bool up() const { return port_ > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    nlohmann::json get(const std::string& path) const {
        const auto r = http_->get(url() + path, {});
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    nlohmann::json post(const std::string& path, const nlohmann::ordered_json& body) const {
        platform::HttpRequest req;
        req.bearer = body.value("token", "");
        const auto r = http_->post_json(url() + path, body, req);
        return nlohmann::json::parse(r.body, nullptr, false);
    }

private:
    std::unique_ptr<platform::HttpClient> http_;
    pid_t pid_ = 0;
    int out_fd_ = -1;
    int port_ = 0;
};

// The shell's call for the configured single broker.
app::StartupSyncResult sync(IBKRAdapter& adapter, const std::string& server_url, const std::string& token) {
    const auto http = platform::make_http_client();
    return app::sync_positions_to_server(adapter, app::startup_sync_broker(adapter).value_or(""), *http, server_url,
                                         token);
}

TEST(IbkrStartupSync, PositionsReachTheServerInTheStartupForm) {
    if (!testing::sim_tws_available() || ::access((testing::bin_dir() + "/tandrel-sim-server").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "simulators not built";
    }
    testing::LogCapture logs;
    testing::SimTws tws;
    tws.set_position("AAPL", 10, 150);
    tws.set_position("MSFT", -2, 410);
    SimServer server;
    ASSERT_TRUE(server.up());
    server.post("/_control/clients", {{"token", "MASTER-1"}});

    IBKRAdapter adapter(testing::config_for(), testing::options_for(4002, tws.port()));
    ASSERT_TRUE(adapter.connect());
    const auto r = sync(adapter, server.url(), "MASTER-1");
    EXPECT_TRUE(r.success) << ::testing::PrintToString(r.errors);
    EXPECT_EQ(r.synced, 2);
    EXPECT_TRUE(logs->contains("[SYNC] Sincronizando 2 posiciones con el servidor..."));
    EXPECT_TRUE(logs->contains("[SYNC] 2 posiciones sincronizadas correctamente"));

    const auto held = server.get("/_control/positions?token=MASTER-1")["positions"];
    ASSERT_EQ(held.size(), 2u);
    std::map<std::string, double> quantities;
    for (const auto& p : held) {
        quantities[p.value("symbol", "")] = p.value("quantity", 0.0);
        EXPECT_EQ(p.value("broker", ""), "IBKR");
    }
    EXPECT_EQ(quantities, (std::map<std::string, double>{{"AAPL", 10.0}, {"MSFT", -2.0}}));

    nlohmann::json requests = nlohmann::json::array();
    const nlohmann::json log = server.get("/_control/requests");
    for (const auto& r : log["requests"]) {
        if (r.value("path", "") == "/api/sync_positions") requests.push_back(r);
    }
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0].value("body", "{}"));
    EXPECT_EQ(body["broker"], "IBKR");
    EXPECT_EQ(body["account_mode"], "PAPER");
    EXPECT_FALSE(body.contains("account_key"));
    EXPECT_FALSE(body.contains("skip_orphan_close"));
    EXPECT_EQ(requests[0]["headers"].value("Authorization", requests[0]["headers"].value("authorization", "")),
              "Bearer MASTER-1");

    // An empty account is still sent, so the server closes what the broker no longer holds.
    tws.set_position("AAPL", 0, 0);
    tws.set_position("MSFT", 0, 0);
    std::this_thread::sleep_for(200ms);
    const auto empty = sync(adapter, server.url(), "MASTER-1");
    EXPECT_TRUE(empty.success);
    EXPECT_EQ(empty.synced, 0);
    EXPECT_EQ(empty.closed, 2);
    EXPECT_TRUE(logs->contains("[SYNC] Servidor cerro 2 posiciones huerfanas"));

    // An answer nested 100,000 deep is not read (it is no answer the client can use).
    server.post("/_control/faults",
                {{"endpoint", "/api/sync_positions"}, {"kind", "body"}, {"times", 1},
                 {"raw", R"({"closed": 3, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}"}});
    const auto deep = sync(adapter, server.url(), "MASTER-1");
    EXPECT_TRUE(deep.success);
    EXPECT_EQ(deep.closed, 0);
    EXPECT_TRUE(logs->contains("[SYNC] Sync completado"));

    // A server that cannot be reached: a failure with its reason.
    const auto down = sync(adapter, "http://127.0.0.1:" + std::to_string(testing::closed_port()),
                                                       "MASTER-1");
    EXPECT_FALSE(down.success);
    EXPECT_EQ(down.errors.size(), 1u);
    EXPECT_TRUE(logs->contains("[SYNC] Error general:"));
}

TEST(IbkrStartupSync, OptionsAndFuturesAreNotSyncedAsShares) {
    if (!testing::sim_tws_available() || ::access((testing::bin_dir() + "/tandrel-sim-server").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "simulators not built";
    }
    testing::LogCapture logs;
    testing::SimTws tws;
    // An AAPL call and an ES future beside the AAPL shares; the call's id sorts before the stock's.
    tws.post("/positions", {{"symbol", "AAPL"}, {"sec_type", "OPT"}, {"expiry", "20261218"}, {"strike", 200},
                            {"right", "C"}, {"multiplier", 100}, {"con_id", 1001}, {"quantity", 2},
                            {"avg_cost", 550.0}, {"price", 6.10}});
    tws.post("/positions", {{"symbol", "ES"}, {"sec_type", "FUT"}, {"expiry", "20261218"}, {"multiplier", 50},
                            {"quantity", 1}, {"avg_cost", 250000.0}, {"price", 5010.0}});
    tws.set_position("AAPL", 10, 150);
    SimServer server;
    ASSERT_TRUE(server.up());
    server.post("/_control/clients", {{"token", "MASTER-1"}});

    IBKRAdapter adapter(testing::config_for(), testing::options_for(4002, tws.port()));
    ASSERT_TRUE(adapter.connect());
    const auto r = sync(adapter, server.url(), "MASTER-1");
    EXPECT_TRUE(r.success) << ::testing::PrintToString(r.errors);
    EXPECT_EQ(r.synced, 1);
    const auto held = server.get("/_control/positions?token=MASTER-1")["positions"];
    ASSERT_EQ(held.size(), 1u) << held.dump();
    EXPECT_EQ(held[0].value("symbol", ""), "AAPL");
    EXPECT_DOUBLE_EQ(held[0].value("quantity", 0.0), 10.0);
    EXPECT_DOUBLE_EQ(held[0].value("entry_price", 0.0), 150.0);
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
