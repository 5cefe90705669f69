#pragma once
// Processes of the machine: the running ones, starting a program of our own, and probing a
// TCP port.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::platform {

struct ProcessInfo {
    int pid = 0;
    std::string name;                   // program name ("java", "ibgateway")
    std::string executable;             // full path of the executable; empty when unreadable
    std::vector<std::string> arguments; // command line, program first; empty when unreadable
    // The arguments joined by single spaces.
    std::string command_line() const;
};

// Every running process that can be read. Processes that vanish while being read, deny access
// to their name, or are zombies are left out; a denied path or command line stays empty.
std::vector<ProcessInfo> list_processes();

struct SpawnOptions {
    bool discard_output = true;  // stdout and stderr to /dev/null or NUL (else inherited)
    // A session of its own: a Ctrl+C at the client's console does not reach the child, and the
    // child outlives the client.
    bool new_session = true;
};

struct SpawnResult {
    int pid = -1;
    std::string error;  // why it failed when pid < 0
    bool ok() const { return pid > 0; }
};

// Starts program with the given arguments (the program name is passed as argv[0]; args follow)
// without a shell (on Windows: CreateProcessW with windows_command_line), stdin from /dev/null, in the current environment, with default signal
// handling. Returns at once. A child that ends before the client stays a zombie (left out of
// list_processes) until child_exit_status reaps it; one still running when the client exits
// goes on alone.
SpawnResult start_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args = {},
                          const SpawnOptions& options = {});

// The exit status of a child started here once it has ended (reaping it), no value while it
// runs. With wait = true blocks until it ends. An exit by a signal gives 128 + the signal.
std::optional<int> child_exit_status(int pid, bool wait = false);

// The Windows command line that hands argv (program first) to a program unchanged: each
// argument quoted by the rules the C runtime and CommandLineToArgvW read back (quotes only
// where needed, a quote escaped by a backslash, backslashes doubled only before a quote).
std::string windows_command_line(const std::vector<std::string>& argv);

// Whether a TCP connection to host:port opens within timeout; the socket is closed at once.
// host is a name or an address; every resolved address is tried within the one time-out.
bool is_port_open(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace tandrel::platform
