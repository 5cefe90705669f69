// The demo's master session against MetaTrader 5, at a fifth of its length: the real client with
// broker "mt5", its bridge and the stand-in package, tandrel-sim-mt5 (a Pepperstone demo account,
// hedging). Every trade request the terminal received, every report, mark and notice the server
// received, and both sides' final state, as the scenario's "mt5" section expects them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

const tools::BrokerOrder& only_order(const tools::SessionReadback& readback, long long signal) {
    static const tools::BrokerOrder kNone;
    const auto it = readback.signals.find(signal);
    if (it == readback.signals.end() || it->second.orders.size() != 1) {
        ADD_FAILURE() << "signal " << signal << " has no single order";
        return kNone;
    }
    return it->second.orders.front();
}

TEST(DemoSessionMt5, EverySignalReachesTheTerminalAndTheServerAsTheScenarioSays) {
    tools::SessionOptions options = options_for(demo_scenario().for_mt5(), "demo-mt5");
    options.broker = tools::SessionBroker::mt5;
    options.mt5_package = source_dir() / "tests" / "mt5" / "stand_in";
    options.time_scale = 0.15;
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    EXPECT_TRUE(session.play()) << "not every signal came to its expected end";

    const tools::SessionReadback readback = session.read_back();
    std::cout << tools::render_summary(session.scenario(), readback);
    expect_session_as_planned(session.scenario(), readback);

    // Closes name the ticket they close instead of opening a hedge: the partial and the full sell
    // of AAPL the ticket of signal 101, the cover the ticket of the short of signal 105.
    const long long aapl = only_order(readback, 101).order_id;
    EXPECT_EQ(only_order(readback, 101).position, 0);
    EXPECT_EQ(only_order(readback, 103).position, aapl);
    EXPECT_EQ(only_order(readback, 104).position, aapl);
    EXPECT_EQ(only_order(readback, 106).position, only_order(readback, 105).order_id);
    EXPECT_EQ(only_order(readback, 112).position, 0) << "a buy beside a long opens a ticket of its own";
    // Every deal carries the reference of the signal it executes, so the terminal itself answers
    // what became of the order for a signal.
    for (const auto& [id, trace] : readback.signals) {
        for (const auto& o : trace.orders) {
            EXPECT_EQ(o.reference.rfind("tdl-" + std::to_string(id) + "-", 0), 0u)
                << "signal " << id << ": comment \"" << o.reference << "\"";
        }
    }
    // SPY maps to the US500 index CFD, ten times its price: sized at the CFD's own price the
    // signal buys less than one lot, so nothing reaches the terminal in either name (before,
    // the master's SPY price sized it at ten times the value the master asked for).
    EXPECT_TRUE(readback.orders_for("US500").empty());
    EXPECT_TRUE(readback.orders_for("SPY").empty());
    ASSERT_TRUE(readback.signals.count(109));
    EXPECT_TRUE(readback.signals.at(109).marks.empty());

    expect_orderly_shutdown(session);
}

// The command lines of the processes whose environment holds `entry`, this one left out.
std::vector<std::string> command_lines_with_environment(const std::string& entry) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = dir.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
        std::ifstream environ(dir.path() / "environ", std::ios::binary);
        bool match = false;
        for (std::string variable; !match && std::getline(environ, variable, '\0');) match = variable == entry;
        if (!match) continue;
        std::ifstream cmdline(dir.path() / "cmdline", std::ios::binary);
        std::string line, word;
        while (std::getline(cmdline, word, '\0')) line += (line.empty() ? "" : " ") + word;
        found.push_back(line);
    }
    return found;
}

TEST(Mt5BridgeSettings, TheInterpreterAndTheScriptTheConfigurationNamesRunTheBridge) {
    Json doc = Json::parse(R"({"timeline": [], "mt5": {"simulator": {"settings": {"profile": "pepperstone"}}}})");
    tools::SessionOptions options = options_for(tools::Scenario::parse(doc).for_mt5(), "mt5-bridge-settings");
    options.broker = tools::SessionBroker::mt5;
    options.mt5_package = source_dir() / "tests" / "mt5" / "stand_in";
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    const auto script = session.folder().base() / "own bridge" / "bridge.py";
    std::filesystem::create_directories(script.parent_path());
    std::filesystem::copy_file(bin_dir() / "tandrel-mt5-bridge.py", script);
    session.folder().write_config(tools::client_config(
        Json{{"python", "python3 -B"}, {"bridge_script", script.string()}}, "NASDAQ", "mt5"));
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(90000))) << session.client().output();

    const auto lines =
        command_lines_with_environment("TANDREL_SIM_MT5=127.0.0.1:" + std::to_string(session.mt5().port()));
    std::size_t bridges = 0;
    for (const auto& line : lines) {
        if (line.find("bridge") == std::string::npos) continue;
        ++bridges;
        // The interpreter may be a launcher that runs the real one: its own arguments and the
        // script are what the configuration says.
        const std::string tail = " -B -u " + script.string();
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                    line.find("python3") != std::string::npos)
            << line;
    }
    EXPECT_EQ(bridges, 1u) << "processes of this session:\n" << ::testing::PrintToString(lines);
    const auto status = session.interrupt_client();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tandrel::e2e
