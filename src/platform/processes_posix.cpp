#include "platform/processes.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

extern char** environ;

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

// Nothing when the file cannot be read: a process that ends while its /proc files are read makes
// the read fail (ESRCH), and the standard library's file buffer throws on a failed read whatever
// the stream's exception mask.
std::optional<std::string> read_file(const fs::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return content;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

std::optional<int> parse_pid(const std::string& name) {
    int pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The state letter of /proc/<pid>/stat: the field after the command name in parentheses
// (which may itself hold spaces and parentheses, hence the last ')').
char process_state(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

std::vector<std::string> split_nul(const std::string& raw) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        parts.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return parts;
}

std::optional<ProcessInfo> read_process(int pid) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    const auto stat = read_file(dir / "stat");
    const auto comm = read_file(dir / "comm");
    if (!stat || !comm || comm->empty()) return std::nullopt;
    if (process_state(*stat) == 'Z') return std::nullopt;

    ProcessInfo p;
    p.pid = pid;
    p.name = *comm;
    if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
    if (const auto cmdline = read_file(dir / "cmdline")) p.arguments = split_nul(*cmdline);
    std::error_code ec;
    const fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) p.executable = exe.string();
    // The kernel cuts names at 15 characters; the program's own name is then the longer one.
    if (p.name.size() == 15 && !p.arguments.empty()) {
        const std::string base = fs::path(p.arguments.front()).filename().string();
        if (base.size() > p.name.size() && base.rfind(p.name, 0) == 0) p.name = base;
    }
    return p;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() { posix_spawnattr_init(&attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        if (list) freeaddrinfo(list);
    }
};

bool connect_within(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai.ai_protocol);
    if (fd < 0) return false;
    bool open = false;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
            break;
        }
    }
    ::close(fd);
    return open;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = parse_pid(it->path().filename().string());
        if (!pid) continue;
        if (auto p = read_process(*pid)) out.push_back(std::move(*p));
    }
    return out;
}

SpawnResult start_process(const fs::path& program, const std::vector<std::string>& args,
                          const SpawnOptions& options) {
    SpawnResult result;
    std::vector<std::string> argv_storage;
    argv_storage.reserve(args.size() + 1);
    argv_storage.push_back(program.string());
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.discard_output) {
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&files.actions, STDOUT_FILENO, STDERR_FILENO);
    }
    SpawnAttributes attrs;
    // The child starts with default signal handling, whatever the client has installed.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attrs.attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attrs.attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attrs.attr, flags);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv_storage.front().c_str(), &files.actions, &attrs.attr,
                                 argv.data(), environ);
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    result.pid = pid;
    return result;
}

std::optional<int> child_exit_status(int pid, bool wait) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

bool is_port_open(const std::string& host, int port, std::chrono::milliseconds timeout) {
    if (port <= 0 || port > 65535) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddrInfo found;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found.list) != 0)
        return false;
    for (const addrinfo* ai = found.list; ai; ai = ai->ai_next) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (connect_within(*ai, deadline)) return true;
    }
    return false;
}

}  // namespace tandrel::platform

