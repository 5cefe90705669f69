/*
 * Feeds a console from a pipe and checks how lines, the end of input and interruptions reach its
 * readers. A test types into the write end and reads through the console; closing that end stands
 * for the end of input. An interruption, whatever its source, sets a lasting state: the stop token
 * fires, and waiting or later reads return no value. PipedConsole owns both pipe ends and the
 * console, while stops_within waits for interruptions that come from another thread.
 */
#include "platform/console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

// A console reading from a pipe the test writes to.
struct PipedConsole {
    int fds[2] = {-1, -1};
    std::unique_ptr<Console> console;
    PipedConsole() {
        // Binary mode delivers \r\n unchanged, so the trimming under test really meets the \r.
        // EXPECT is used because a fatal assertion can't return from a constructor.
        EXPECT_EQ(::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT), 0);
        console = std::make_unique<Console>(fds[0], nullptr);
    }
    ~PipedConsole() {
        // The console goes first because it reads from fds[0], which is closed last.
        console.reset();
        close_input();
        if (fds[0] >= 0) ::_close(fds[0]);
    }
    void type(const std::string& text) { ASSERT_EQ(::_write(fds[1], text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size())); }
    void close_input() {
        if (fds[1] >= 0) ::_close(fds[1]);
        // Marks the end as closed, so the destructor's second call after a test's own does
        // nothing.
        fds[1] = -1;
    }
};

// Waits (bounded) for the console's stop to be requested: the interruption arrives on another
// thread.
bool stops_within(Console& console, std::chrono::milliseconds limit) {
    std::promise<void> stopped;
    auto done = stopped.get_future();
    // If the stop was requested earlier, the callback runs right here in the constructor, so no
    // request is missed. It runs at most once, as set_value requires, and is destroyed before the
    // promise it uses.
    std::stop_callback on_stop(console.stop_token(), [&] { stopped.set_value(); });
    return done.wait_for(limit) == std::future_status::ready;
}

TEST(WindowsConsole, LinesArriveTrimmedAndTheEndOfInputInterrupts) {
    PipedConsole c;
    c.type("  first \r\nsecond\n\nlast without end");
    c.close_input();
    EXPECT_EQ(c.console->read_line(), "first");
    EXPECT_EQ(c.console->read_line(), "second");
    EXPECT_EQ(c.console->read_line(), "");
    EXPECT_EQ(c.console->read_line(), "last without end");
    // The pipe has been closed since before the first read, yet the end counts only once the
    // buffered lines are used up.
    EXPECT_FALSE(c.console->interrupt_requested());
    EXPECT_EQ(c.console->read_line(), std::nullopt);
    EXPECT_TRUE(c.console->interrupt_requested());
    EXPECT_TRUE(c.console->stop_token().stop_requested());
    EXPECT_EQ(c.console->read_line(), std::nullopt);  // interrupted for good
}

TEST(WindowsConsole, AnswersGivenAheadAllReachTheirPrompts) {
    PipedConsole c;
    c.type("1\n2\n3\n");
    c.close_input();
    for (const char* expected : {"1", "2", "3"}) EXPECT_EQ(c.console->read_line("> "), expected);
    EXPECT_EQ(c.console->read_line(), std::nullopt);
}

TEST(WindowsConsole, AnInterruptEndsAWaitingRead) {
    PipedConsole c;
    auto reading = std::async(std::launch::async, [&] { return c.console->read_line("? "); });
    // May come before or after the other thread starts to read; the result must be the same.
    c.console->simulate_interrupt();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get(), std::nullopt);
    EXPECT_TRUE(c.console->interrupt_requested());
    EXPECT_FALSE(c.console->sleep_for(1h));  // returns at once
}

TEST(WindowsConsole, OnceNoPromptFollowsAClosedPipeInterruptsAtOnce) {
    PipedConsole c;
    c.console->interrupt_on_input_end();
    // The write end is still open, so the call alone must not interrupt.
    EXPECT_FALSE(c.console->interrupt_requested());
    c.close_input();
    EXPECT_TRUE(stops_within(*c.console, 10s));
    EXPECT_TRUE(c.console->interrupt_requested());
}

// Needs a console to send Ctrl+C through: CTest runs it once more on a terminal of its own
// (windows_console_ctrl_c, with TANDREL_CONSOLE_TEST set, where a missing console fails).
TEST(WindowsConsole, CtrlCReachesTheBoundConsole) {
    PipedConsole c;
    install_interrupt_handler(*c.console);
    // The counter belongs to the whole process, so the test compares it with its earlier value,
    // not with a fixed number.
    const unsigned before = process_interruptions();
    // Group 0 addresses every process on this console, the test itself included.
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        if (std::getenv("TANDREL_CONSOLE_TEST")) FAIL() << "no console to send Ctrl+C to";
        GTEST_SKIP() << "no console to send Ctrl+C to";
    }
    EXPECT_TRUE(stops_within(*c.console, 10s));
    EXPECT_TRUE(c.console->interrupt_requested());
    EXPECT_GT(process_interruptions(), before);
    EXPECT_EQ(c.console->read_line(), std::nullopt);
}

}  // namespace
}  // namespace tandrel::platform
