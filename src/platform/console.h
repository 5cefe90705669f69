#pragma once
// The user's console: prompts and line input, and the interruption (Ctrl+C) that must reach
// whatever the main thread is waiting in.
//
// Interruption model (Windows: console_windows.cpp, where the console control handler of
// SetConsoleCtrlHandler takes the part of the SIGINT handler, for Ctrl+C, Ctrl+Break and the
// console window closing). The SIGINT handler only writes one byte to the console's wake pipe and
// sets an atomic flag (both async-signal-safe). A console read waits on its input and on that
// pipe together, so Ctrl+C ends it at once; a watcher thread sees the byte and requests the
// console's stop source, so every clock wait given stop_token() wakes too. The pipe is never
// drained: once interrupted, a console stays interrupted, and every later read returns at once
// with no value. End of input (stdin closed, EOF, a read error) counts as an interruption in
// the same way, so a prompt never spins on a closed input.
//
// Between prompts the end of input is left for the next prompt to meet, so answers given ahead
// (a script piped in) all reach their prompts. Once the program says no prompt follows
// (interrupt_on_input_end), the input closing (a pipe whose writer went away, a terminal that
// hung up) interrupts at once. The end of a file or of /dev/null has no hang-up and is seen only
// by a prompt.
//
// Input must go through read_line only: the console buffers what it reads past a line.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.h"

namespace tandrel::platform {

class Console {
public:
    // Reads from input_fd (not owned, not closed) and writes prompts to output.
    explicit Console(int input_fd = 0, std::FILE* output = stdout);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Prints prompt (as it stands, no line break), flushes, and waits for one line. Returns
    // the line without surrounding white space, or no value when interrupted or at end of
    // input. A last line without a line break before the end of input is still returned.
    std::optional<std::string> read_line(std::string_view prompt = {});

    // Prints text as it stands and flushes.
    void write(std::string_view text);

    bool interrupt_requested() const { return interrupted_.load(); }
    // Requested on interruption (Ctrl+C, end of input, simulate_interrupt).
    std::stop_token stop_token() const { return stop_.get_token(); }

    // platform::clock().sleep_for(d, stop_token()): false when interrupted.
    bool sleep_for(Duration d);

    // No prompt follows (the menus are over): from now on the input closing interrupts at once.
    void interrupt_on_input_end();

    // What the SIGINT handler does, for tests: safe from any thread.
    void simulate_interrupt();

private:
    friend void install_interrupt_handler(Console& target);
    void mark_interrupted();
    void watch();
    // The next line of pending_ (trimmed), or at the input's end what is left of it; none when
    // neither is there yet. The caller holds the lock that guards pending_ and eof_.
    std::optional<std::string> take_buffered_line();

    int input_fd_;
    std::FILE* output_;
#ifdef _WIN32
    // Windows: a reader thread fills pending_ and wakes read_line through input_changed_.
    friend struct ConsoleReader;
    void* reader_thread_ = nullptr;  // HANDLE of the reader (a Win32 thread, so it can be cancelled)
    std::once_flag reader_started_;
    bool input_is_pipe_ = false;     // a pipe's end is a hang-up; a file's or NUL's is not
    std::mutex buffer_mutex_;  // guards pending_ and eof_ between the reader and read_line
    std::condition_variable input_changed_;
#else
    int wake_pipe_[2] = {-1, -1};  // [0] read end, [1] write end (non-blocking)
    int quit_pipe_[2] = {-1, -1};  // ends the watcher thread
#endif
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> input_end_interrupts_{false};
    std::atomic<bool> quitting_{false};  // the destructor ends the watcher
    std::stop_source stop_;
    std::mutex read_mutex_;  // one reader at a time; guards pending_ and eof_
    std::string pending_;    // bytes read past the last line handed out
    bool eof_ = false;
    std::jthread watcher_;
};

// The process console on stdin/stdout. Never destroyed, so the signal handler can always reach
// it.
Console& console();

// Makes SIGINT (Ctrl+C) an interruption of console(), or of target. The handler stays for the
// process; a target console must outlive its binding (its destructor unbinds it).
void install_interrupt_handler();
void install_interrupt_handler(Console& target);
// How often SIGINT reached the handler or the console bound to it was interrupted (Ctrl+C,
// closed input). A wait outside the console (an HTTP call) gives up when this moves while it
// runs; calls made afterwards, such as the ordered shutdown's, run normally.
unsigned process_interruptions();

}  // namespace tandrel::platform
