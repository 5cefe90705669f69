/*
 * Runs a helper program as the bridge's child process and checks starting, line traffic, time
 * limits and stopping. Each test makes its own bridge, starts it, exchanges lines through
 * write_line and read_line, and then stops it or sees it end. An empty string from start means
 * success, other text is the error. The helper answers a normal line with two output lines and one
 * error line, so a test that reads on must take both answers before it writes again.
 */
#include "mt5/bridge_process.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace tandrel::mt5 {
namespace {

using namespace std::chrono_literals;

BridgeCommand echo_command() {
    BridgeCommand c;
    // Looked up beside the test executable, so the working directory doesn't matter.
    c.program = (platform::executable_path().parent_path() / "windows_line_echo.exe").string();
    return c;
}

TEST(WindowsBridgeProcess, LinesGoBothWaysAndErrorLinesReachTheLog) {
    auto bridge = make_bridge_process();
    std::vector<std::string> errors;
    // Set before start so that the first error line already has a receiver.
    bridge->on_error_line = [&](const std::string& l) { errors.push_back(l); };
    auto command = echo_command();
    command.environment["TANDREL_BRIDGE_TEST"] = "given";
    ASSERT_EQ(bridge->start(command), "");
    EXPECT_TRUE(bridge->running());
    EXPECT_GT(bridge->pid(), 0);
    for (const std::string text : {"{\"call\":\"ping\"}", "ñandú", ""}) {
        ASSERT_TRUE(bridge->write_line(text));
        const auto echoed = bridge->read_line(10s, 1000);
        ASSERT_EQ(echoed.kind, LineRead::Kind::line);
        EXPECT_EQ(echoed.text, "echo:" + text);
        const auto env = bridge->read_line(10s, 1000);
        EXPECT_EQ(env.text, "env:given");
    }
    // The error lines are compared only after stop, since they travel apart from the answers read
    // above.
    bridge->stop(5s);
    EXPECT_FALSE(bridge->running());
    EXPECT_EQ(errors, (std::vector<std::string>{"seen:{\"call\":\"ping\"}", "seen:ñandú", "seen:"}));
    EXPECT_FALSE(bridge->write_line("after stop"));
}

TEST(WindowsBridgeProcess, AnEndedChildReadsAsClosed) {
    auto bridge = make_bridge_process();
    ASSERT_EQ(bridge->start(echo_command()), "");
    // The child ends without an echo, so the next read finds the end of its output instead of a
    // line.
    ASSERT_TRUE(bridge->write_line("exit 4"));
    EXPECT_EQ(bridge->read_line(10s, 1000).kind, LineRead::Kind::closed);
    EXPECT_FALSE(bridge->running());
    bridge->stop(0ms);
}

TEST(WindowsBridgeProcess, NoAnswerInTimeAndOverlongLines) {
    auto bridge = make_bridge_process();
    ASSERT_EQ(bridge->start(echo_command()), "");
    // Nothing has been written yet, so a wait of zero has no line to return.
    EXPECT_EQ(bridge->read_line(0ms, 1000).kind, LineRead::Kind::timed_out);
    ASSERT_TRUE(bridge->write_line(std::string(200, 'x')));
    // The echo is 5 + 200 = 205 characters, over the limit of 100.
    EXPECT_EQ(bridge->read_line(10s, 100).kind, LineRead::Kind::too_long);
    bridge->stop(0ms);  // killed at once: it would wait for more input
    EXPECT_FALSE(bridge->running());
}

TEST(WindowsBridgeProcess, AMissingProgramDoesNotStart) {
    auto bridge = make_bridge_process();
    BridgeCommand missing;
    // A bare name and, below, a full path: both must fail with an error text.
    missing.program = "tandrel-no-such-interpreter";
    EXPECT_NE(bridge->start(missing), "");
    EXPECT_FALSE(bridge->running());
    missing.program = (platform::get_temp_path() / "no_such_bridge.exe").string();
    EXPECT_NE(bridge->start(missing), "");
}

}  // namespace
}  // namespace tandrel::mt5
