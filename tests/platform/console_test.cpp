#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fds[0]; }
    int write_end() const { return fds[1]; }
    void write(const std::string& s) const {
        EXPECT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void close_read() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
};

// Console output captured in memory.
struct Captured {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = ::open_memstream(&data, &size);
    ~Captured() {
        std::fclose(file);
        std::free(data);
    }
    std::string text() {
        std::fflush(file);
        return std::string(data, size);
    }
};

TEST(Console, ReadsTrimmedLinesThenEndOfInputInterrupts) {
    Pipe in;
    Captured out;
    Console console(in.read_end(), out.file);
    in.write("  hello \n\tworld\r\n\n  1  \nlast without newline");
    in.close_write();

    EXPECT_EQ(console.read_line("Opcion (1-4): "), "hello");
    EXPECT_EQ(out.text(), "Opcion (1-4): ");
    EXPECT_EQ(console.read_line(), "world");
    EXPECT_EQ(console.read_line(), "");
    EXPECT_EQ(console.read_line(), "1");
    EXPECT_EQ(console.read_line(), "last without newline");
    EXPECT_FALSE(console.interrupt_requested());
    EXPECT_FALSE(console.stop_token().stop_requested());

    EXPECT_EQ(console.read_line("again: "), std::nullopt);
    EXPECT_TRUE(console.interrupt_requested());
    EXPECT_TRUE(console.stop_token().stop_requested());
    // Every later prompt ends at once the same way.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(console.read_line("again: "), std::nullopt);
    EXPECT_EQ(out.text(), "Opcion (1-4): again: again: again: again: ");
}

TEST(Console, EndOfInputAtTheFirstPrompt) {
    Pipe in;
    Captured out;
    Console console(in.read_end(), out.file);
    in.close_write();
    EXPECT_EQ(console.read_line("> "), std::nullopt);
    EXPECT_TRUE(console.interrupt_requested());
}

TEST(Console, ClosedInputDescriptorCountsAsEndOfInput) {
    Pipe in;
    Captured out;
    const int fd = ::dup(in.read_end());
    Console console(fd, out.file);
    ::close(fd);
    EXPECT_EQ(console.read_line("> "), std::nullopt);
    EXPECT_TRUE(console.interrupt_requested());
}

// Waits (real time, bounded) for the console's stop token: the watcher thread requests it.
bool stop_requested_within(const Console& console, std::chrono::seconds limit) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, console.stop_token(), limit, [] { return false; });
    return console.stop_token().stop_requested();
}

// Once no prompt follows (the client past its menus: the connect, waits, the poller's run),
// the input closing interrupts at once, lines typed ahead or not, closed before or after.
TEST(Console, InputClosedOnceNoPromptFollowsInterruptsAtOnce) {
    for (const bool closed_first : {false, true}) {
        SCOPED_TRACE(closed_first ? "closed before" : "closed after");
        Pipe in;
        Captured out;
        Console console(in.read_end(), out.file);
        in.write("typed ahead\n");
        if (closed_first) in.close_write();
        console.interrupt_on_input_end();
        if (!closed_first) in.close_write();
        EXPECT_TRUE(stop_requested_within(console, 10s));
        EXPECT_TRUE(console.interrupt_requested());
        EXPECT_EQ(console.read_line("> "), std::nullopt);
    }
}

// While prompts may follow, the input staying open is no interruption.
TEST(Console, OpenInputOnceNoPromptFollowsIsNoInterruption) {
    Pipe in;
    Captured out;
    Console console(in.read_end(), out.file);
    console.interrupt_on_input_end();
    in.write("x\n");
    EXPECT_EQ(console.read_line("> "), "x");
    EXPECT_FALSE(console.interrupt_requested());
}

TEST(Console, InterruptBeforeReadingWinsOverWaitingInput) {
    Pipe in;
    Captured out;
    Console console(in.read_end(), out.file);
    in.write("1\n");
    console.simulate_interrupt();
    EXPECT_TRUE(console.interrupt_requested());
    EXPECT_EQ(console.read_line("> "), std::nullopt);
    EXPECT_EQ(console.read_line("> "), std::nullopt);
}

TEST(Console, WriteFlushesAsItStands) {
    Pipe in;
    Captured out;
    Console console(in.read_end(), out.file);
    console.write("\n\n[WARN] Saliendo...\n");
    EXPECT_EQ(out.text(), "\n\n[WARN] Saliendo...\n");
}

TEST(Console, LineArrivingInPiecesIsAssembled) {
    Pipe in;
    Captured out;
    Console console(in.read_end(), out.file);
    std::jthread writer([&] {
        for (const char* piece : {"ab", "c\nde", "f\n"}) in.write(piece);
        in.close_write();
    });
    EXPECT_EQ(console.read_line(), "abc");
    EXPECT_EQ(console.read_line(), "def");
    EXPECT_EQ(console.read_line(), std::nullopt);
}

// The prompt goes to a pipe, so the other thread knows the reader has reached its wait.
TEST(Console, InterruptFromAnotherThreadWakesABlockedRead) {
    Pipe in;
    Pipe out_pipe;
    std::FILE* out = ::fdopen(::dup(out_pipe.write_end()), "w");
    ASSERT_NE(out, nullptr);
    Console console(in.read_end(), out);

    std::jthread interrupter([&] {
        char buf[2];
        ASSERT_EQ(::read(out_pipe.read_end(), buf, 2), 2);  // the prompt "> " is out
        console.simulate_interrupt();
    });
    EXPECT_EQ(console.read_line("> "), std::nullopt);  // no input ever arrives
    EXPECT_TRUE(console.interrupt_requested());
    interrupter.join();
    std::fclose(out);
}

TEST(Console, InterruptWakesASleepOnTheConsoleStopToken) {
    Pipe in;
    Captured out;
    Console console(in.read_end(), out.file);
    ManualClock manual;  // time never moves: only the interruption can end the sleep
    ScopedClock scoped(manual);

    std::atomic<int> result{-1};
    std::jthread sleeper([&] { result = console.sleep_for(std::chrono::hours(1)) ? 1 : 0; });
    while (manual.waiters() == 0) std::this_thread::yield();
    console.simulate_interrupt();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(console.stop_token().stop_requested());
}

TEST(Console, RealSigintInterruptsTheBoundConsole) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal handler at its own safe points, not when the signal arrives;
    // now and then the handler never runs while this test waits. The ASan build runs it.
    GTEST_SKIP() << "a real SIGINT is tested in the AddressSanitizer build";
#endif
    Pipe in;
    Pipe out_pipe;
    std::FILE* out = ::fdopen(::dup(out_pipe.write_end()), "w");
    ASSERT_NE(out, nullptr);
    {
        Console console(in.read_end(), out);
        install_interrupt_handler(console);

        std::jthread sender([&] {
            // The sender blocks SIGINT, so the process-wide signal lands on a thread waiting in
            // poll and never on this one, which ends right after sending it.
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGINT);
            pthread_sigmask(SIG_BLOCK, &block, nullptr);
            char buf[2];
            ASSERT_EQ(::read(out_pipe.read_end(), buf, 2), 2);
            ::kill(::getpid(), SIGINT);  // as Ctrl+C does
        });
        EXPECT_EQ(console.read_line("> "), std::nullopt);
        sender.join();
        EXPECT_TRUE(console.interrupt_requested());
        // The watcher thread requests the stop source: a wait on the token ends.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, console.stop_token(), [] { return false; });
        EXPECT_TRUE(console.stop_token().stop_requested());
    }
    // With the console gone the handler has nothing bound: a signal is absorbed harmlessly.
    ::raise(SIGINT);
    std::fclose(out);
}

}  // namespace
}  // namespace tandrel::platform
