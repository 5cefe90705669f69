// The Windows client under Wine as a user gets it, installed by TandrelSetup.exe, against the
// Linux simulators over loopback. A person's first run through the wizard
// (terms, token, market, broker "ibkr" with auto-detection), a few signals copied, Ctrl+C.
//
// Wine creates its sockets in its server process (wineserver), so the server must live in the
// test's network namespace: the session has a Wine prefix of its own whose server is started
// afresh inside it. IB Gateway is a process of the Windows desktop, which Wine's process list
// shows: a stand-in program named ibgateway.exe runs for the session, while the TWS simulator
// answers on the paper gateway's port 4002.
//
// Part of the Windows suites (label "wine"): `./run test-windows` runs it after the Windows build.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_support.h"
#include "session/child_process.h"

namespace tandrel::e2e {
namespace {

namespace fs = std::filesystem;

fs::path windows_build() {
    if (const char* dir = std::getenv("TANDREL_WINDOWS_BUILD_DIR"); dir && *dir) return dir;
    return source_dir() / "build-windows";
}

fs::path wine_program() {
    for (const fs::path candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return {};
}

// Runs one Wine command to its end; its exit status, none when it did not end in time.
std::optional<int> run_wine(const std::map<std::string, std::optional<std::string>>& env, fs::path program,
                            std::vector<std::string> args, Millis timeout) {
    tools::ChildOptions o;
    o.program = std::move(program);
    o.args = std::move(args);
    o.env = env;
    auto child = tools::ChildProcess::start(std::move(o));
    return child->wait_exit(timeout);
}

struct TimelineSignal {
    long long id;
    const char* symbol;
    const char* action;
};

TEST(WineSession, TheWindowsClientCopiesSignalsThroughTheWizardAndStopsInOrder) {
    const fs::path built_exe = windows_build() / "bin" / "tandrel.exe";
    const fs::path stand_in_source = windows_build() / "tests" / "windows_line_echo.exe";
    const fs::path wine = wine_program();
    ASSERT_FALSE(wine.empty()) << "Wine is missing: ./run deps installs wine64";
    ASSERT_TRUE(fs::exists(built_exe)) << built_exe << " is missing: ./run build-windows builds it";
    ASSERT_TRUE(fs::exists(stand_in_source)) << stand_in_source << " is missing: ./run build-windows builds it";
    if (const auto why = enter_own_network_namespace()) {
        GTEST_SKIP() << "SKIPPED: this test needs a network namespace of its own (run it as root) so that its "
                        "TWS simulator can listen on the paper gateway's port 4002: "
                     << *why;
    }

    // The session's own Wine prefix, its server started again inside this namespace, its
    // Credential Manager emptied (a token of an earlier run must not be found).
    const fs::path prefix = windows_build() / "wineprefix-session";
    const std::map<std::string, std::optional<std::string>> wine_env = {
        {"WINEPREFIX", prefix.string()},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
        {"DISPLAY", std::nullopt},
    };
    const fs::path wineserver = wine.parent_path() / "wineserver";
    if (fs::exists(prefix / "system.reg")) {
        run_wine(wine_env, wineserver, {"-k"}, Millis(20000));
        run_wine(wine_env, wineserver, {"-w"}, Millis(20000));
    } else {
        ASSERT_EQ(run_wine(wine_env, wine, {"wineboot", "-i"}, Millis(120000)), 0) << "wineboot failed";
    }
    run_wine(wine_env, wine, {"reg", "delete", "HKCU\\Software\\Wine\\Credential Manager", "/f"}, Millis(30000));

    // The client as a user gets it: TandrelSetup.exe installs it silently into a scratch folder.
    const fs::path installer = windows_build() / "TandrelSetup.exe";
    ASSERT_TRUE(fs::exists(installer)) << installer << " is missing: ./run build-windows builds it (nsis)";
    const fs::path install_dir = windows_build() / "wine-session-install" / "Tandrel";
    fs::remove_all(install_dir.parent_path());
    fs::create_directories(install_dir.parent_path());
    std::string install_dir_windows = "Z:" + install_dir.string();
    std::replace(install_dir_windows.begin(), install_dir_windows.end(), '/', '\\');
    ASSERT_EQ(run_wine(wine_env, wine, {installer.string(), "/S", "/D=" + install_dir_windows}, Millis(120000)), 0)
        << "the silent install failed";
    const fs::path exe = install_dir / "tandrel.exe";
    ASSERT_TRUE(fs::exists(exe)) << "the installer left no " << exe;

    const Json timeline = Json::parse(R"([
      {"at": 0, "label": "BUY with a capital fraction",
       "signal": {"id": 601, "action": "BUY", "symbol": "AAPL", "capital_pct": 0.05, "current_price": 190.00},
       "expect": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 26}],
                  "report": {"success": true, "action": "BUY", "quantity": 26}, "marked": true,
                  "notice": "trade_open"}},
      {"at": 0, "label": "SHORT with a capital fraction",
       "signal": {"id": 602, "action": "SHORT", "symbol": "TSLA", "capital_pct": 0.041, "current_price": 250.00},
       "expect": {"orders": [{"action": "SELL", "type": "MKT", "quantity": 16}],
                  "report": {"success": true, "action": "SHORT", "quantity": 16}, "marked": true}},
      {"at": 12, "label": "SELL: the AAPL long",
       "signal": {"id": 603, "action": "SELL", "symbol": "AAPL", "current_price": 190.00},
       "expect": {"orders": [{"action": "SELL", "type": "MKT", "quantity": 26}],
                  "report": {"success": true, "action": "SELL", "quantity": 26}, "marked": true}}
    ])");
    tools::SessionOptions options = options_for(scenario_with(timeline, Json{{"positions", {{"TSLA", -16}}}}), "wine");
    options.first_run_wizard = true;
    options.client.program = exe;
    options.client.launcher = {wine.string()};
    options.client.env = wine_env;
    options.client.windows_line_ends = true;
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    ASSERT_EQ(session.tws().port(), 4002);

    // IB Gateway's process on the Windows desktop, up before the client looks for it.
    const fs::path stand_in = session.folder().base() / "IBGateway" / "ibgateway.exe";
    fs::create_directories(stand_in.parent_path());
    fs::copy_file(stand_in_source, stand_in);
    tools::ChildOptions gateway;
    gateway.program = wine;
    gateway.args = {stand_in.string()};
    gateway.env = wine_env;
    gateway.stdin_pipe = true;
    auto gateway_process = tools::ChildProcess::start(std::move(gateway));
    gateway_process->write_input("ready\n");
    ASSERT_TRUE(gateway_process->wait_for("echo:ready", Millis(60000))) << "the stand-in IB Gateway did not start";

    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_token(Millis(90000)));
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(150000)));
    // Auto-detection found the gateway in Windows' own process list.
    std::string log_text;
    for (const auto& entry : fs::directory_iterator(session.folder().logs())) {
        std::ifstream in(entry.path());
        log_text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log_text.find(" IB Gateway ya corriendo: ibgateway.exe"), std::string::npos) << log_text;

    EXPECT_TRUE(session.play(Millis(60000)));
    const tools::SessionReadback r = session.read_back();
    std::cout << tools::render_summary(session.scenario(), r);
    expect_session_as_planned(session.scenario(), r);
    // Exactly one order per signal reached TWS, carrying its signal's reference.
    for (const TimelineSignal s : {TimelineSignal{601, "AAPL", "BUY"}, TimelineSignal{602, "TSLA", "SELL"},
                                   TimelineSignal{603, "AAPL", "SELL"}}) {
        ASSERT_TRUE(r.signals.count(s.id)) << s.id;
        const auto& orders = r.signals.at(s.id).orders;
        ASSERT_EQ(orders.size(), 1u) << "signal " << s.id;
        EXPECT_EQ(orders.front().symbol, s.symbol);
        EXPECT_EQ(orders.front().action, s.action);
        EXPECT_EQ(orders.front().reference.rfind("tdl-" + std::to_string(s.id) + "-", 0), 0u)
            << orders.front().reference;
    }
    EXPECT_EQ(r.orders.size(), 3u);
    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
