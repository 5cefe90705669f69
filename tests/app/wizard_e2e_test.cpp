// The real client processes, started in a scratch base folder with the answers on standard
// input: the first-run wizard, the files it writes, and the start menu of the second start.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_test_support.h"
#include "client_run.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::ClientRun;
using testing::run_client;

// Records what the first-run registration sends.
class RegistrationServer {
public:
    RegistrationServer() {
        server_.Post("/api/register_client", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            registrations_.push_back(ordered_json::parse(req.body, nullptr, false));
            res.status = 200;
            res.set_content("{}", "application/json");
        });
        server_.set_keep_alive_max_count(1);  // no idle connection holds up stop()
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only reaches a server that already listens: a test that never calls it must
        // not leave the destructor waiting for a thread that starts listening afterwards.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~RegistrationServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<ordered_json> registrations() {
        std::lock_guard lock(mutex_);
        return registrations_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<ordered_json> registrations_;
};

class Client : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("TANDREL_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "TANDREL_BIN_DIR is set by CTest";
        tandrel = fs::path(bin) / "tandrel";
        ASSERT_TRUE(fs::exists(tandrel)) << tandrel;
        fs::create_directories(base());
        // The test build finds the terms in its base folder.
        fs::copy_file(fs::path(TANDREL_SOURCE_DIR) / "resources" / "Disclaimer.md", base() / "Disclaimer.md");
    }
    fs::path base() const { return dir.path() / "base"; }
    fs::path data() const { return base() / "TandrelData"; }
    std::vector<std::string> env() const {
        return {"TANDREL_BASE_DIR=" + base().string(),
                "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                "HOME=" + dir.path().string(),
                "SERVER_URL=" + server.url(),
                // After the market menu the client talks to BASE_SERVER_IP:5000; nobody answers
                // on this loopback address.
                "BASE_SERVER_IP=http://127.0.0.9"};
    }

    TempDir dir;
    RegistrationServer server;
    fs::path tandrel;
    const fs::path test_client = TANDREL_TEST_CLIENT;
};

TEST_F(Client, FirstRunWizardThenStartMenuWithTheTokenMasked) {
    const ClientRun first = run_client(test_client, env(), "ACEPTO\n\n1\n1\n", dir.path());
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out.rfind("\n" + std::string(60, '=') + "\n[BOT] TRADING TANDREL v4.0.2\n"
                              "   Professional Copy Trading System\n"
                              "   SYNCHRONIZED VERSION - Compatible with Server v16.10\n" +
                                  std::string(60, '=') + "\n\n",
                              0),
              0u)
        << first.out;
    EXPECT_NE(first.out.find("# Términos de Uso y Aviso de Riesgos"), std::string::npos);
    std::smatch m;
    static const std::regex token_line("\\[ID\\] Your permanent token: ([0-9a-f-]{36})\n");
    ASSERT_TRUE(std::regex_search(first.out, m, token_line)) << first.out;
    const std::string token = m[1];
    EXPECT_NE(first.out.find("[OK] Token registrado correctamente"), std::string::npos);
    EXPECT_NE(first.out.find("   1. test\n   2. [KEY] Ver mi token de registro\n"), std::string::npos);
    EXPECT_NE(first.out.find("   2. Send your token: " + token), std::string::npos);
    EXPECT_NE(first.err.find("[WARN] MarketCalendar not available: "), std::string::npos);

    ASSERT_EQ(server.registrations().size(), 1u);
    EXPECT_EQ(server.registrations()[0]["token"], token);

    const ordered_json config = ordered_json::parse(read_file(data() / "tandrel_config.json"));
    EXPECT_EQ(config["market"], "NASDAQ");
    EXPECT_EQ(config["broker"], "test");
    EXPECT_EQ(config["version"], "4.0.2");
    EXPECT_EQ(read_file(data() / "tandrel_config.json").find(token), std::string::npos);
    const std::string credentials = read_file(data() / ".credentials");
    EXPECT_EQ(credentials.rfind("TANDREL-PROTECTED-CREDENTIALS v1\n", 0), 0u);
    EXPECT_EQ(credentials.find(token), std::string::npos);
    EXPECT_TRUE(fs::exists(data() / "disclaimer_acceptance.log"));

    // Every log line is in the day file as well, in the log's format.
    fs::path day_file;
    for (const auto& e : fs::directory_iterator(data() / "logs")) day_file = e.path();
    ASSERT_TRUE(std::regex_match(day_file.filename().string(), std::regex(R"(tandrel_\d{4}-\d{2}-\d{2}\.log)")));
    const std::string log = read_file(day_file);
    static const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - (INFO|WARNING|ERROR|CRITICAL) - .*)");
    std::istringstream lines(log);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_GT(count, 5);
    EXPECT_NE(log.find(" - INFO - [OK] Configuration saved"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);

    // Second start: the start menu, the token masked, then option 1.
    const ClientRun second = run_client(test_client, env(), "1\n", dir.path());
    EXPECT_EQ(second.status, 0) << second.err;
    const std::string masked = token.substr(0, 8) + "..." + token.substr(token.size() - 4);
    EXPECT_NE(second.out.find("[STATS] Configuracion actual:\n   Mercado: NASDAQ\n   Broker:  test\n   Token:   " +
                              masked + "\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find(token), std::string::npos);
    EXPECT_EQ(second.out.find("FIRST TIME SETUP"), std::string::npos);
    EXPECT_NE(read_file(day_file).find("[OK] Configuration loaded"), std::string::npos);

    // Third start, input closed at the menu: "[WARN] Saliendo..." and status 0, nothing lost.
    const ClientRun third = run_client(test_client, env(), "", dir.path());
    EXPECT_EQ(third.status, 0);
    EXPECT_NE(third.out.find("\n\n[WARN] Saliendo...\n"), std::string::npos);
    EXPECT_EQ(ordered_json::parse(read_file(data() / "tandrel_config.json"))["broker"], "test");
}

TEST_F(Client, ProductBinaryRunsTheWizardAndEndsOnClosedInput) {
    // The product's registry has no adapter in this build, so the broker menu only offers the
    // token; closed input there ends the setup with status 0.
    const ClientRun run = run_client(tandrel, env(), "acepto\n\n1\n", dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("[BOT] TRADING TANDREL v4.0.2"), std::string::npos);
    EXPECT_NE(run.out.find("DEBES ACEPTAR ESTE DISCLAIMER PARA CONTINUAR"), std::string::npos);
    EXPECT_NE(run.out.find("[STATS] BROKER SELECTION"), std::string::npos);
    EXPECT_NE(run.out.find("[WARN] Setup cancelled by user"), std::string::npos);
    EXPECT_FALSE(fs::exists(data() / "tandrel_config.json"));
    EXPECT_TRUE(fs::exists(data() / ".credentials"));
}

TEST_F(Client, ClosedInputAtTheTermsIsAnInterruption) {
    const ClientRun run = run_client(test_client, env(), "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\n\n[WARN] Interrupted by user"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(data() / "tandrel_config.json"));
}

}  // namespace
}  // namespace tandrel::app
