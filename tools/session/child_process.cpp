#include "session/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tandrel::tools {

namespace {

std::vector<std::string> build_environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [key, value] : changes) {
        if (value) vars[key] = *value;
        else vars.erase(key);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(ChildOptions options) {
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->name_ = options.program.filename().string();
    child->on_stdout_line_ = std::move(options.on_stdout_line);
    child->windows_line_ends_ = options.windows_line_ends;
    if (!options.log_file.empty()) {
        child->log_.open(options.log_file, std::ios::out | std::ios::app | std::ios::binary);
        if (!child->log_) throw std::runtime_error("cannot write the log file " + options.log_file.string());
    }

    // Absolute, since the child changes to its own folder before the exec.
    options.program = std::filesystem::absolute(options.program);
    std::vector<std::string> argv_text{options.program.string()};
    for (const auto& a : options.args) argv_text.push_back(a);
    std::vector<std::string> env_text = build_environment(options.env);
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);
    const std::string program = options.program.string();
    const std::string cwd = options.cwd.string();

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if ((options.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(s, SIG_DFL);
        int in_fd = options.stdin_pipe ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0)
            ::_exit(127);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    child->pid_ = pid;
    ::setpgid(pid, pid);  // also from here, so a signal to the group right after start reaches it
    if (options.stdin_pipe) {
        ::close(in_pipe[0]);
        child->stdin_fd_ = in_pipe[1];
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    child->out_fd_ = out_pipe[0];
    child->err_fd_ = err_pipe[0];
    child->reader_ = std::thread([c = child.get()] { c->read_loop(); });
    return child;
}

ChildProcess::~ChildProcess() {
    if (!status_) kill_now();
    close_input();
    if (reader_.joinable()) reader_.join();
    close_fd(out_fd_);
    close_fd(err_fd_);
}

void ChildProcess::write_input(std::string_view text) {
    std::lock_guard lock(input_mutex_);
    if (stdin_fd_ < 0) return;
    if (log_.is_open()) {
        std::lock_guard out_lock(mutex_);
        log_ << "<<< " << text;
        log_.flush();
    }
    while (!text.empty()) {
        const ssize_t n = ::write(stdin_fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::close_input() {
    std::lock_guard lock(input_mutex_);
    close_fd(stdin_fd_);
}

void ChildProcess::append(Stream stream, const char* data, std::size_t n) {
    std::string complete_lines;
    {
        std::lock_guard lock(mutex_);
        (stream == Stream::out ? out_ : err_).append(data, n);
        if (log_.is_open()) {
            log_.write(data, static_cast<std::streamsize>(n));
            log_.flush();
        }
        if (stream == Stream::out && on_stdout_line_) {
            partial_line_.append(data, n);
            const auto last = partial_line_.rfind('\n');
            if (last != std::string::npos) {
                complete_lines = partial_line_.substr(0, last + 1);
                partial_line_.erase(0, last + 1);
            }
        }
    }
    changed_.notify_all();
    std::size_t start = 0;
    while (start < complete_lines.size()) {
        const auto end = complete_lines.find('\n', start);
        on_stdout_line_(std::string_view(complete_lines).substr(start, end - start));
        start = end + 1;
    }
}

std::string ChildProcess::without_carriage_returns(int stream, const char* data, std::size_t n) {
    std::string text;
    text.reserve(n + 1);
    bool& pending = carriage_return_pending_[stream];
    for (std::size_t i = 0; i < n; ++i) {
        if (pending && data[i] != '\n') text.push_back('\r');
        pending = data[i] == '\r';
        if (!pending) text.push_back(data[i]);
    }
    return text;
}

void ChildProcess::read_loop() {
    char buffer[8192];
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 500);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0 && windows_line_ends_) {
                const std::string text = without_carriage_returns(i, buffer, static_cast<std::size_t>(n));
                append(i == 0 ? Stream::out : Stream::err, text.data(), text.size());
            } else if (n > 0) {
                append(i == 0 ? Stream::out : Stream::err, buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        out_closed_ = true;
        err_closed_ = true;
        if (on_stdout_line_ && !partial_line_.empty()) {
            const std::string rest = std::move(partial_line_);
            partial_line_.clear();
            on_stdout_line_(rest);
        }
    }
    changed_.notify_all();
}

std::string ChildProcess::output(Stream stream) const {
    std::lock_guard lock(mutex_);
    return stream == Stream::out ? out_ : err_;
}

std::optional<std::size_t> ChildProcess::wait_for(std::string_view needle, Millis timeout, std::size_t from,
                                                  Stream stream) const {
    auto found = wait_for_any({std::string(needle)}, timeout, from, stream);
    if (!found) return std::nullopt;
    return found->second;
}

std::optional<std::pair<std::size_t, std::size_t>> ChildProcess::wait_for_any(const std::vector<std::string>& needles,
                                                                              Millis timeout, std::size_t from,
                                                                              Stream stream) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    auto look = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
        const std::string& text = stream == Stream::out ? out_ : err_;
        std::optional<std::pair<std::size_t, std::size_t>> best;
        std::size_t best_pos = std::string::npos;
        for (std::size_t i = 0; i < needles.size(); ++i) {
            const auto pos = from <= text.size() ? text.find(needles[i], from) : std::string::npos;
            if (pos != std::string::npos && pos < best_pos) {
                best_pos = pos;
                best = std::make_pair(i, pos + needles[i].size());
            }
        }
        return best;
    };
    while (true) {
        if (auto found = look()) return found;
        const bool closed = stream == Stream::out ? out_closed_ : err_closed_;
        if (closed) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return look();
    }
}

bool ChildProcess::reap(bool block) {
    if (status_) return true;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 255;
        return true;
    }
    if (r < 0) {
        status_ = 255;  // not our child any more
        return true;
    }
    return false;
}

bool ChildProcess::running() { return !reap(false); }

void ChildProcess::send_signal(int signal_number) {
    if (!status_ && pid_ > 0) ::kill(pid_, signal_number);
}

std::optional<int> ChildProcess::wait_exit(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(Millis(10));
    }
    return status_;
}

void ChildProcess::kill_now() {
    if (status_ || pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
}

}  // namespace tandrel::tools
