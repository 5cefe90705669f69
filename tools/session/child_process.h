#pragma once
// A program started by the session driver: its own process group, an optional pipe on its
// standard input that stays open until closed here (the client's console treats end of input as
// Ctrl+C), and both output streams captured in memory (and copied to a log file when asked).
//
// The child is killed when the thread that started it ends (PR_SET_PDEATHSIG), so a driver that
// dies leaves nothing running; start children from the thread that outlives them.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tandrel::tools {

using Millis = std::chrono::milliseconds;

struct ChildOptions {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Environment changes over the driver's own: a value sets the variable, no value removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::filesystem::path cwd;  // empty: the driver's
    bool stdin_pipe = false;    // otherwise standard input is /dev/null
    std::filesystem::path log_file;  // both streams, as they arrive; empty: none
    // Called with every complete line of standard output (from the reader thread).
    std::function<void(std::string_view)> on_stdout_line;
    // A Windows program's "\r\n" line ends are kept as "\n" in both streams.
    bool windows_line_ends = false;
};

enum class Stream { out, err };

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    static std::unique_ptr<ChildProcess> start(ChildOptions options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    const std::string& name() const { return name_; }

    // Writes to the child's standard input (a no-op without a pipe or after close_input).
    void write_input(std::string_view text);
    void close_input();

    std::string output(Stream stream = Stream::out) const;
    // Waits until `needle` occurs in the stream at or after `from`; the offset just past it, or
    // no value on time-out or when the stream ended without it.
    std::optional<std::size_t> wait_for(std::string_view needle, Millis timeout, std::size_t from = 0,
                                        Stream stream = Stream::out) const;
    // Like wait_for, over the first of several needles; the index of the one found.
    std::optional<std::pair<std::size_t, std::size_t>> wait_for_any(const std::vector<std::string>& needles,
                                                                    Millis timeout, std::size_t from = 0,
                                                                    Stream stream = Stream::out) const;

    bool running();
    void send_signal(int signal_number);
    // The exit status (128 + signal for a child ended by a signal), no value while it runs on.
    std::optional<int> wait_exit(Millis timeout);
    std::optional<int> exit_status() const { return status_; }
    // SIGKILL to the child's process group and reap it.
    void kill_now();

private:
    ChildProcess() = default;
    void read_loop();
    // The bytes of one read with each "\r\n" as "\n" (a "\r" at the end waits for the next read).
    std::string without_carriage_returns(int stream, const char* data, std::size_t n);
    void append(Stream stream, const char* data, std::size_t n);
    bool reap(bool block);

    int pid_ = -1;
    std::string name_;
    int stdin_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::optional<int> status_;
    std::ofstream log_;
    std::function<void(std::string_view)> on_stdout_line_;
    std::string partial_line_;
    bool windows_line_ends_ = false;
    bool carriage_return_pending_[2] = {false, false};  // per stream: a '\r' that ended the last read

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool out_closed_ = false;
    bool err_closed_ = false;
    std::mutex input_mutex_;
    std::thread reader_;
};

}  // namespace tandrel::tools
