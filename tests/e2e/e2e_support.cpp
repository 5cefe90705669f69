#include "e2e_support.h"

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tandrel::e2e {

namespace fs = std::filesystem;

namespace {

// The processes whose environment holds `entry` ("NAME=value"), this one left out.
std::vector<int> processes_with_environment(const std::string& entry) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0')) {
            if (variable == entry) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

}  // namespace

fs::path bin_dir() {
    if (const char* dir = std::getenv("TANDREL_BIN_DIR"); dir && *dir) return dir;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().parent_path() / "bin";
}

fs::path source_dir() { return TANDREL_SOURCE_DIR; }

tools::Scenario demo_scenario() { return tools::Scenario::load(source_dir() / "scenarios" / "demo.json"); }

tools::Scenario scenario_with(Json timeline, Json final, Json server) {
    Json doc = Json::object();
    doc["description"] = "end-to-end test";
    doc["tws"] = Json::parse(R"({
        "seed": 7,
        "accounts": [{"id": "DU1234567", "cash": 100000.0}],
        "symbols": [
          {"symbol": "AAPL", "last": 190.00, "spread": 0.02},
          {"symbol": "MSFT", "last": 410.00, "spread": 0.02},
          {"symbol": "TSLA", "last": 250.00, "spread": 0.02},
          {"symbol": "SPY", "last": 520.00, "spread": 0.02}
        ]})");
    if (!server.is_object() || server.empty()) server = Json{{"settings", {{"link_new_clients", true}}}};
    doc["server"] = server;
    doc["timeline"] = std::move(timeline);
    doc["final"] = std::move(final);
    return tools::Scenario::parse(doc);
}

tools::SessionOptions options_for(tools::Scenario scenario, const std::string& name) {
    tools::SessionOptions o;
    o.bin_dir = bin_dir();
    o.terms_dirs = {bin_dir(), source_dir() / "resources"};
    o.scenario = std::move(scenario);
    o.folder_prefix = "tandrel-e2e-" + name + "-";
    o.note = [name](const std::string& line) { std::cout << "[" << name << "] " << line << std::endl; };
    o.console_echo = [](std::string_view line) { std::cout << "  tandrel | " << line << std::endl; };
    return o;
}

void start_and_wait_for_poller(tools::TradingSession& session) {
    session.start_simulators();
    session.start_client();
    session.wait_for_token(Millis(90000));
    session.wait_for_first_poll(Millis(120000));
}

std::vector<std::string> nonempty_lines(const std::string& text, std::size_t offset) {
    std::vector<std::string> out;
    std::istringstream in(text.substr(std::min(offset, text.size())));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
    }
    return out;
}

std::optional<std::string> enter_own_network_namespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("cannot create a network namespace (unshare(CLONE_NEWNET): ") + std::strerror(errno) + ")";
    }
    // A new namespace has only the loopback interface, and it is down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("cannot open a socket in the new namespace: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        failure = std::string("cannot read the loopback interface's flags: ") + std::strerror(errno);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            failure = std::string("cannot bring the loopback interface up: ") + std::strerror(errno);
        }
    }
    ::close(fd);
    if (!failure.empty()) return failure;
    return std::nullopt;
}

KeepOnFailure::~KeepOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    session_.folder().keep(true);
    std::cout << "the session's folder and logs are kept in " << session_.folder().base() << std::endl;
}

void expect_session_as_planned(const tools::Scenario& scenario, const tools::SessionReadback& readback) {
    for (const auto& problem : tools::check_session(scenario, readback)) ADD_FAILURE() << problem;
}

void expect_orderly_shutdown(tools::TradingSession& session) {
    tools::ChildProcess& client = session.client();
    const std::size_t before = client.output().size();
    const auto status = session.interrupt_client();
    ASSERT_TRUE(status.has_value()) << "the client did not end after Ctrl+C";
    EXPECT_EQ(*status, 0);
    const std::string console = client.output();
    const std::string after = console.substr(before);
    EXPECT_NE(after.find("\n\n[WARN] Shutting down gracefully...\n"), std::string::npos) << after;
    const auto lines = nonempty_lines(console, before);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[BYE] Trading Tandrel stopped safely") << after;
    // The session end reached the server and every TWS connection of the client is closed.
    const Json sessions =
        session.server().control().get_ok("/records/sessions").value("records", Json::array());
    bool ended = false;
    for (const Json& r : sessions) ended = ended || r.value("event", "") == "end";
    EXPECT_TRUE(ended) << "no /api/session_end reached the server";
    if (session.broker() == tools::SessionBroker::mt5) {
        // The client's bridge ends with it (its input closes), so no Python child of this
        // session's terminal is left.
        const std::string mark = "TANDREL_SIM_MT5=127.0.0.1:" + std::to_string(session.mt5().port());
        std::vector<int> left;
        for (int attempt = 0; attempt < 30; ++attempt) {
            left = processes_with_environment(mark);
            if (left.empty()) break;
            ::usleep(100000);
        }
        EXPECT_TRUE(left.empty()) << "the bridge still runs after the client ended (pid " << left.front() << ")";
        return;
    }
    // The process has ended, so its sockets are closed; TWS notices within moments.
    std::string open;
    for (int attempt = 0; attempt < 30; ++attempt) {
        open.clear();
        for (const Json& c : session.tws().control().get_ok("/connections")) {
            const std::string state = c.value("state", "");
            if (state != "closed" && state != "refused" && state != "rejected")
                open += " client id " + std::to_string(c.value("client_id", 0)) + " (" + state + ")";
        }
        if (open.empty()) break;
        ::usleep(100000);
    }
    EXPECT_EQ(open, "") << "TWS connections still open after the client ended";
}

}  // namespace tandrel::e2e
