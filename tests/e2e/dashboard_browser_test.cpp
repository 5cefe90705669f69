// The dashboard in a real browser (Debian's headless Chromium, driven by playwright-core from
// tests/interop) against the real client trading a short session on the simulators: the page
// refuses a visit without the key and loads with it, a signal shows with its outcome within a
// second of its execution, a position closed at TWS leaves the page, a TWS connection dropped
// by the simulator shows as down; a screenshot of the page is kept as an artefact (build folder/artifacts).
// Skipped, with a message, where Chromium or playwright-core is not installed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

const char* const kChromium = "/usr/bin/chromium";

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One page kept open in headless Chromium by tests/interop/dashboard_page.js (playwright-core),
// one command and one JSON answer at a time.
class BrowserPage {
public:
    static std::filesystem::path script() { return source_dir() / "tests/interop/dashboard_page.js"; }

    BrowserPage() {
        tools::ChildOptions options;
        options.program = "/usr/bin/node";
        options.args = {script().string()};
        options.cwd = script().parent_path();
        options.stdin_pipe = true;
        child_ = tools::ChildProcess::start(options);
    }
    ~BrowserPage() {
        child_->write_input("quit\n");
        if (!child_->wait_exit(Millis(5000))) child_->kill_now();
    }

    Json ask(const std::string& command, Millis timeout = Millis(15000)) {
        child_->write_input(command + "\n");
        const auto end = child_->wait_for("\n", timeout, offset_);
        if (!end) return Json{{"error", "no answer to " + command}};
        const std::string line = child_->output().substr(offset_, *end - offset_);
        offset_ = *end;
        const Json answer = Json::parse(line, nullptr, false);
        return answer.is_discarded() ? Json{{"error", line}} : answer;
    }
    bool present(const std::string& selector, int ms) { return ask("present " + selector + " " + std::to_string(ms)).value("found", false); }
    bool absent(const std::string& selector, int ms) { return ask("absent " + selector + " " + std::to_string(ms)).value("found", false); }

private:
    std::unique_ptr<tools::ChildProcess> child_;
    std::size_t offset_ = 0;
};

TEST(DashboardBrowser, FollowsTheSessionLive) {
    if (!std::filesystem::exists(kChromium)) {
        GTEST_SKIP() << "Chromium is not installed (./run deps installs it): the dashboard's browser test is skipped";
    }
    if (!std::filesystem::exists(BrowserPage::script().parent_path() / "node_modules/playwright-core")) {
        GTEST_SKIP() << "playwright-core is not installed in tests/interop (./run deps): the browser test is skipped";
    }
    const int port = free_loopback_port();
    ::setenv("TANDREL_DASHBOARD_PORT", std::to_string(port).c_str(), 1);
    const Json timeline = Json::parse(R"([
      {"at": 0, "label": "a buy the page must show",
       "signal": {"id": 601, "action": "BUY", "symbol": "AAPL", "capital_pct": 0.05, "current_price": 190.00},
       "expect": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 26}], "marked": true}}
    ])");
    tools::TradingSession session(options_for(scenario_with(timeline), "dashboard-browser"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    ::unsetenv("TANDREL_DASHBOARD_PORT");

    const std::smatch found = [&] {
        std::smatch m;
        static std::string console;
        console = session.client().output();
        std::regex_search(console, m, std::regex("\\[DASHBOARD\\] (http://127\\.0\\.0\\.1:(\\d+)/\\?k=([0-9a-f]{48}))"));
        return m;
    }();
    ASSERT_EQ(found.size(), 4u) << "the console printed no dashboard address";
    const std::string url = found[1];
    ASSERT_EQ(found[2], std::to_string(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    BrowserPage page;
    // Without the key, or with a wrong one: 403 and no page.
    for (const std::string& refused : {base, base + "?k=" + std::string(48, '0')}) {
        const Json answer = page.ask("open " + refused);
        EXPECT_EQ(answer.value("status", 0), 403) << refused << " " << answer.dump();
        EXPECT_EQ(answer.value("text", "").find("Today's signals"), std::string::npos) << refused;
    }
    const Json opened = page.ask("open " + url);
    EXPECT_EQ(opened.value("status", 0), 200) << opened.dump();
    EXPECT_TRUE(page.present("#live.up", 5000)) << "the page's event stream did not open";
    EXPECT_TRUE(page.present("#connections tr", 5000)) << "the page shows no connection";

    // The signal, within a second of its execution (its mark on the server).
    tools::ScenarioPlayer player(session.scenario(), session.server().control(), session.tws().control());
    player.start(session.token());
    const auto marked = [&] {
        for (const auto& c : tools::read_server_calls(session.server().control()))
            if (c.endpoint.rfind("/api/mark_signal_processed", 0) == 0 && c.body.is_object() &&
                c.body.value("signal_id", 0) == 601)
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!marked() && std::chrono::steady_clock::now() < deadline) {
        player.tick();
        std::this_thread::sleep_for(Millis(100));
    }
    ASSERT_TRUE(marked()) << "the signal was never executed";
    EXPECT_TRUE(page.present(R"(tr[data-signal="601"] .badge.executed)", 1000))
        << "the executed signal did not show within a second: " << page.ask("text #signals").dump();

    // The position closed at TWS leaves the page.
    ASSERT_TRUE(page.present(R"(tr[data-symbol="AAPL"])", 8000)) << "the bought position is not shown";
    session.tws().control().post_ok("/positions", Json{{"symbol", "AAPL"}, {"quantity", 0}});
    EXPECT_TRUE(page.absent(R"(tr[data-symbol="AAPL"])", 20000))
        << "the closed position stayed on the page: " << page.ask("text #positions").dump();

    // TWS drops every connection and moves to another port (as after a restart on new settings):
    // the main connection and the routed clients cannot come back and show as down.
    EXPECT_TRUE(page.present(R"(tr[data-connection="TWS/main"] .badge.up)", 2000));
    EXPECT_TRUE(page.present(R"(tr[data-connection="TWS/buy"] .badge.up)", 2000))
        << "the buy client is not shown up: " << page.ask("text #connections").dump();
    session.tws().control().post_ok("/faults/port-reset", Json{{"port", free_loopback_port()}});
    EXPECT_TRUE(page.present(R"(tr[data-connection="TWS/main"] .badge.down)", 10000))
        << "the dropped connection did not show as down: " << page.ask("text #connections").dump();
    EXPECT_TRUE(page.present(R"(tr[data-connection="TWS/buy"] .badge.down)", 10000))
        << "the dropped buy client did not show as down: " << page.ask("text #connections").dump();

    // The artefact: a picture of the page as it stands.
    const std::filesystem::path artefacts = bin_dir().parent_path() / "artifacts";
    std::filesystem::create_directories(artefacts);
    EXPECT_TRUE(page.ask("screenshot " + (artefacts / "dashboard.png").string()).value("ok", false));
    EXPECT_TRUE(std::filesystem::exists(artefacts / "dashboard.png"));
    // Ctrl+C ends the client at once even with TWS gone (no session end then: the broker is not
    // connected).
    const auto status = session.interrupt_client();
    ASSERT_TRUE(status.has_value()) << "the client did not end after Ctrl+C";
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tandrel::e2e
