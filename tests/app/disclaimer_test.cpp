// The console terms, the acceptance record, its two files and POST /api/disclaimer_acceptance
// against a small HTTP server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "app/disclaimer_record.h"
#include "app/process_control.h"
#include "app_test_support.h"
#include "platform/clock.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::LogCapture;
using testing::read_file;
using testing::ScriptedConsole;
using testing::TempDir;
using testing::write_file;

// Answers /api/disclaimer_acceptance with a chosen status and keeps what it received.
class AcceptanceServer {
public:
    AcceptanceServer() {
        server_.Post("/api/disclaimer_acceptance", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(ordered_json::parse(req.body, nullptr, false));
            auth_.push_back(req.get_header_value("Authorization"));
            res.status = status_;
            res.set_content("{}", "application/json");
        });
        server_.set_keep_alive_max_count(1);  // no idle connection holds up stop()
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only reaches a server that already listens: a test that never calls it must
        // not leave the destructor waiting for a thread that starts listening afterwards.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~AcceptanceServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answer(int status) { status_ = status; }
    std::vector<ordered_json> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> auth() {
        std::lock_guard lock(mutex_);
        return auth_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> status_{200};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<ordered_json> bodies_;
    std::vector<std::string> auth_;
};

// A loopback port nobody listens on: bound to learn a free number, then closed.
std::string closed_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

class Terms : public ::testing::Test {
protected:
    Terms() : clock({}, true), scoped(clock), http(platform::make_http_client()) {
        write_file(dir.path() / "program" / "Disclaimer.md", "# Términos de Uso y Aviso de Riesgos\nTexto.\n");
        fs::create_directories(data());
        fs::create_directories(dir.path() / "work");
    }
    fs::path data() const { return dir.path() / "TandrelData"; }
    DisclaimerRecord::Places places() const {
        return {data(), {dir.path() / "program", dir.path() / "base"}, dir.path() / "work"};
    }
    // Runs show_disclaimer with the script; returns accepted (or nullopt on UserInterrupt).
    std::optional<bool> show(const std::string& script, const std::string& token, const std::string& server,
                             std::string* out = nullptr) {
        ScriptedConsole console(script);
        DisclaimerRecord record(console.console(), *http, [this] { return places(); });
        std::optional<bool> result;
        try {
            result = record.show_disclaimer(token, server);
        } catch (const UserInterrupt&) {
        }
        if (out) *out = console.output();
        return result;
    }

    TempDir dir;
    LogCapture logs;
    platform::ManualClock clock;
    platform::ScopedClock scoped;
    std::unique_ptr<platform::HttpClient> http;
    AcceptanceServer server;
};

TEST_F(Terms, AnswersAreTrimmedAndCaseBlind) {
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"acepto\n", true},     {"  ACEPTO  \n", true}, {"Accept\n", true}, {"rechazo\n", false},
        {"DECLINE\n", false},   {"si\nacepto\n", true}, {"\n\nrechazo\n", false}, {"si\n", std::nullopt},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(show(script, "", server.url()), expected) << script;
    }
}

TEST_F(Terms, ShowsTheTermsAndTheBanner) {
    std::string out;
    ASSERT_EQ(show("si\nacepto\n", "", server.url(), &out), true);
    const std::string rule(79, '=');
    EXPECT_EQ(out.rfind("# Términos de Uso y Aviso de Riesgos\nTexto.\n\n\n" + rule + "\n" + std::string(18, ' ') +
                            "DEBES ACEPTAR ESTE DISCLAIMER PARA CONTINUAR" + std::string(17, ' ') + "\n" + rule + "\n\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("[ERROR] Invalid input. Please type 'ACCEPT' or 'DECLINE'\n\n"), std::string::npos);
    EXPECT_NE(out.find("\n✅ Disclaimer aceptado. Continuando con la configuración...\n\n"), std::string::npos);
}

TEST_F(Terms, DeclineRecordsNothing) {
    std::string out;
    ASSERT_EQ(show("rechazo\n", "tok", server.url(), &out), false);
    EXPECT_NE(out.find("You cannot use this software without accepting the disclaimer.\nThank you for your consideration.\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(data() / "disclaimer_acceptance.log"));
    EXPECT_TRUE(server.bodies().empty());
}

TEST_F(Terms, MissingTermsFileRefuses) {
    fs::remove(dir.path() / "program" / "Disclaimer.md");
    std::string out;
    EXPECT_EQ(show("\n", "", server.url(), &out), false);
    EXPECT_NE(out.find("ERROR: Archivo Disclaimer.md no encontrado."), std::string::npos);
    EXPECT_NE(out.find("Presiona ENTER para salir..."), std::string::npos);
    EXPECT_TRUE(logs.contains("❌ No se encontró el archivo Disclaimer.md en: " +
                              (dir.path() / "program" / "Disclaimer.md").string()));
    // The terms may also come from the base folder.
    write_file(dir.path() / "base" / "Disclaimer.md", "base terms");
    EXPECT_EQ(show("acepto\n", "", server.url(), &out), true);
    EXPECT_EQ(out.rfind("base terms\n", 0), 0u);
}

TEST_F(Terms, UnreadableTermsFileRefuses) {
    write_file(dir.path() / "program" / "Disclaimer.md", std::string("bad \xff\xfe bytes"));
    std::string out;
    EXPECT_EQ(show("\n", "", server.url(), &out), false);
    EXPECT_NE(out.find("ERROR: No se pudo leer el archivo Disclaimer.md"), std::string::npos);
    EXPECT_TRUE(logs.contains("❌ Error leyendo Disclaimer.md: "));
}

TEST_F(Terms, AcceptanceWithoutTokenWaitsInThePendingFile) {
    ASSERT_EQ(show("acepto\n", "", server.url()), true);
    EXPECT_TRUE(server.bodies().empty());
    const auto line = ordered_json::parse(read_file(data() / "disclaimer_acceptance.log"));
    for (const char* key : {"accepted_at", "ip_address", "system_info", "version", "disclaimer_version"}) {
        EXPECT_TRUE(line.contains(key)) << key;
    }
    EXPECT_EQ(line["disclaimer_version"], "15.0");
    EXPECT_EQ(line["version"], "4.0.2");
    for (const char* key : {"hostname", "username", "platform", "platform_version", "processor", "machine"}) {
        EXPECT_TRUE(line["system_info"].contains(key)) << key;
    }
    EXPECT_EQ(ordered_json::parse(read_file(data() / "disclaimer_pending_sync.json")), line);
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Acceptance saved locally"));
    EXPECT_TRUE(logs.contains("[DISCLAIMER] No token yet, will send to server after registration"));

    // A second acceptance appends a line.
    ASSERT_EQ(show("acepto\n", "", server.url()), true);
    std::istringstream lines(read_file(data() / "disclaimer_acceptance.log"));
    int count = 0;
    for (std::string l; std::getline(lines, l);) ++count;
    EXPECT_EQ(count, 2);
}

TEST_F(Terms, AcceptanceWithTokenGoesToTheServer) {
    ASSERT_EQ(show("acepto\n", "tok-1", server.url()), true);
    ASSERT_EQ(server.bodies().size(), 1u);
    const ordered_json body = server.bodies()[0];
    EXPECT_EQ(body["token"], "tok-1");
    EXPECT_EQ(body["disclaimer_version"], "15.0");
    EXPECT_TRUE(body["accepted_at"].is_string());
    EXPECT_TRUE(body["system_info"].is_object());
    EXPECT_EQ(server.auth()[0], "Bearer tok-1");
    EXPECT_FALSE(fs::exists(data() / "disclaimer_pending_sync.json"));
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Acceptance sent to server successfully"));
}

TEST_F(Terms, FailedDeliveryKeepsTheRecordForLater) {
    server.answer(503);
    ASSERT_EQ(show("acepto\n", "tok-1", server.url()), true);
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Server returned 503"));
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Saved for later sync with server"));
    EXPECT_TRUE(fs::exists(data() / "disclaimer_pending_sync.json"));

    fs::remove(data() / "disclaimer_pending_sync.json");
    ASSERT_EQ(show("acepto\n", "tok-1", closed_url()), true);
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Could not connect to server"));
    EXPECT_TRUE(fs::exists(data() / "disclaimer_pending_sync.json"));
}

TEST_F(Terms, PendingRecordIsDeliveredAndDeleted) {
    ScriptedConsole console("");
    DisclaimerRecord record(console.console(), *http, [this] { return places(); });
    const ordered_json pending = {{"accepted_at", "2026-02-01T10:00:00.000000+00:00"}, {"ip_address", "10.0.0.5"},
                                  {"system_info", {{"hostname", "pc"}}}, {"version", "4.0.2"},
                                  {"disclaimer_version", "15.0"}};
    write_file(data() / "disclaimer_pending_sync.json", pending.dump(2));

    record.sync_pending_disclaimer("", server.url());  // no token: nothing happens
    EXPECT_TRUE(server.bodies().empty());
    EXPECT_TRUE(fs::exists(data() / "disclaimer_pending_sync.json"));

    server.answer(500);
    record.sync_pending_disclaimer("tok", server.url());
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Could not sync pending acceptance, will retry later"));
    EXPECT_TRUE(fs::exists(data() / "disclaimer_pending_sync.json"));

    server.answer(200);
    record.sync_pending_disclaimer("tok", server.url());
    EXPECT_FALSE(fs::exists(data() / "disclaimer_pending_sync.json"));
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Pending acceptance synced with server"));
    const ordered_json body = server.bodies().back();
    EXPECT_EQ(body["accepted_at"], "2026-02-01T10:00:00.000000+00:00");
    EXPECT_EQ(body["ip_address"], "10.0.0.5");
    EXPECT_EQ(body["system_info"]["hostname"], "pc");
    EXPECT_EQ(body["token"], "tok");
}

TEST_F(Terms, GarbagePendingFileStays) {
    ScriptedConsole console("");
    DisclaimerRecord record(console.console(), *http, [this] { return places(); });
    const std::string deep = R"({"accepted": true, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& text : {std::string("not json"), std::string("[1]"), deep}) {
        write_file(data() / "disclaimer_pending_sync.json", text);
        record.sync_pending_disclaimer("tok", server.url());
        EXPECT_EQ(read_file(data() / "disclaimer_pending_sync.json"), text);
    }
    EXPECT_TRUE(logs.contains("[DISCLAIMER] Error syncing pending acceptance: "));
    EXPECT_TRUE(server.bodies().empty());
}

TEST_F(Terms, EarlierLayoutInTheWorkingFolderIsMovedAndDelivered) {
    write_file(dir.path() / "work" / "disclaimer_pending_sync.json", R"({"accepted_at": "x"})");
    write_file(dir.path() / "work" / "disclaimer_acceptance.log", "{\"accepted_at\": \"x\"}\n");
    ScriptedConsole console("");
    DisclaimerRecord record(console.console(), *http, [this] { return places(); });
    record.sync_pending_disclaimer("tok", server.url());
    EXPECT_FALSE(fs::exists(dir.path() / "work" / "disclaimer_pending_sync.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "work" / "disclaimer_acceptance.log"));
    EXPECT_EQ(read_file(data() / "disclaimer_acceptance.log"), "{\"accepted_at\": \"x\"}\n");
    EXPECT_FALSE(fs::exists(data() / "disclaimer_pending_sync.json"));
    EXPECT_EQ(server.bodies().size(), 1u);
    EXPECT_TRUE(logs.contains("[MIGRATE] disclaimer_pending_sync.json → TandrelData/"));
    EXPECT_TRUE(logs.contains("[MIGRATE] disclaimer_acceptance.log → TandrelData/"));
}

}  // namespace
}  // namespace tandrel::app
