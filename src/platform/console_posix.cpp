#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/log.h"

namespace tandrel::platform {
namespace {

// What the SIGINT handler reaches: the bound console's pipe and flag. Lock-free atomics only.
std::atomic<int> g_signal_fd{-1};
std::atomic<unsigned> g_interruptions{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
std::atomic<std::atomic<bool>*> g_signal_flag{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

void write_wake_byte(int fd) {
    if (fd < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake byte: nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

extern "C" void on_sigint(int) {
    const int saved_errno = errno;
    if (auto* flag = g_signal_flag.load()) flag->store(true);
    g_interruptions.fetch_add(1);
    write_wake_byte(g_signal_fd.load());
    errno = saved_errno;
}

bool make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds[0] = fds[1] = -1;
        return false;
    }
    return true;
}

void close_pipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
}

}  // namespace

Console::Console(int input_fd, std::FILE* output) : input_fd_(input_fd), output_(output) {
    if (!make_pipe(wake_pipe_) || !make_pipe(quit_pipe_)) {
        get_logger("platform")->error("[CONSOLE] Could not create the interrupt pipe: {}",
                                      std::strerror(errno));
        return;
    }
    watcher_ = std::jthread([this] { watch(); });
}

Console::~Console() {
    // Unbind from the signal handler before the pipe goes away.
    std::atomic<bool>* self = &interrupted_;
    if (g_signal_flag.compare_exchange_strong(self, nullptr)) g_signal_fd.store(-1);
    if (watcher_.joinable()) {
        quitting_.store(true);
        write_wake_byte(quit_pipe_[1]);
        watcher_.join();
    }
    close_pipe(wake_pipe_);
    close_pipe(quit_pipe_);
}

void Console::watch() {
    pollfd fds[3] = {};
    while (true) {
        if (interrupted_.load()) {
            mark_interrupted();
            return;
        }
        // Before every wait: the drain below may have swallowed the destructor's byte too.
        if (quitting_.load()) return;
        // The input is watched for its hang-up only (events 0), and only once no prompt follows.
        fds[0] = {wake_pipe_[0], POLLIN, 0};
        fds[1] = {quit_pipe_[0], POLLIN, 0};
        fds[2] = {input_end_interrupts_.load() ? input_fd_ : -1, 0, 0};
        const int r = ::poll(fds, 3, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return;
        if (fds[0].revents != 0) {
            mark_interrupted();
            return;  // the interruption is for good; the byte stays for readers to see
        }
        if (fds[1].revents != 0) {
            if (quitting_.load()) return;
            char drained[16];
            [[maybe_unused]] const ssize_t n = ::read(quit_pipe_[0], drained, sizeof drained);
            continue;  // woken to look at the input too
        }
        if (fds[2].revents != 0) {
            mark_interrupted();
            return;
        }
    }
}

void Console::interrupt_on_input_end() {
    if (input_end_interrupts_.exchange(true)) return;
    write_wake_byte(quit_pipe_[1]);
}

void Console::mark_interrupted() {
    interrupted_.store(true);
    if (g_signal_flag.load() == &interrupted_) g_interruptions.fetch_add(1);
    stop_.request_stop();
}

void Console::simulate_interrupt() {
    interrupted_.store(true);
    write_wake_byte(wake_pipe_[1]);
}

bool Console::sleep_for(Duration d) { return clock().sleep_for(d, stop_token()); }

void Console::write(std::string_view text) {
    if (!output_) return;
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), output_);
    std::fflush(output_);
}

std::optional<std::string> Console::read_line(std::string_view prompt) {
    std::lock_guard lock(read_mutex_);
    write(prompt);
    char buf[4096];
    while (true) {
        if (interrupted_.load()) {
            mark_interrupted();
            return std::nullopt;
        }
        if (std::optional<std::string> line = take_buffered_line()) return line;
        if (eof_) {
            mark_interrupted();
            return std::nullopt;
        }

        pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int r = ::poll(fds, wake_pipe_[0] >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            eof_ = true;  // poll itself failed: the input cannot be waited on
            continue;
        }
        if (wake_pipe_[0] >= 0 && fds[1].revents != 0) {
            mark_interrupted();
            return std::nullopt;
        }
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(input_fd_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            eof_ = true;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            eof_ = true;  // a read error ends the input like EOF
        }
    }
}

Console& console() {
    static Console* const process_console = new Console(STDIN_FILENO, stdout);
    return *process_console;
}

void install_interrupt_handler(Console& target) {
    g_signal_flag.store(&target.interrupted_);
    g_signal_fd.store(target.wake_pipe_[1]);

    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &on_sigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGINT, &action, nullptr) != 0) {
            get_logger("platform")->error("[CONSOLE] Could not install the Ctrl+C handler: {}",
                                          std::strerror(errno));
        }
    });
}

void install_interrupt_handler() { install_interrupt_handler(console()); }

unsigned process_interruptions() { return g_interruptions.load(); }

}  // namespace tandrel::platform
