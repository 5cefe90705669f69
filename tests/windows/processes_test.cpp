/*
 * Checks starting a child, its exit status, the process list and the port probe against real
 * processes and sockets. For the arguments, a helper program writes what it received to a file,
 * one JSON string per line, and the test compares that with what it sent, so a quoting mistake
 * shows up as a difference.
 */
#include "platform/processes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// The helper must lie next to the test's executable under this name.
fs::path echo_program() { return executable_path().parent_path() / "windows_echo_arguments.exe"; }

// JSON escapes line breaks and quotes, so each argument stays on one line whatever it contains.
std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line).get<std::string>());
    return out;
}

TEST(WindowsProcesses, ArgumentsReachTheChildUnchanged) {
    const fs::path out = get_temp_path() / ("tandrel_args_" + std::to_string(::GetCurrentProcessId()) + ".txt");
    // The first entry names the helper's output file and is not echoed. The others are hard to
    // pass through a Windows command line: an empty argument, quotes, backslashes before a quote
    // or at the end, and characters that a shell would act on.
    const std::vector<std::string> args = {
        out.string(),
        "plain",
        "two words",
        "",
        "say \"hi\"",
        "C:\\Program Files\\IBKR\\",
        "trailing\\\\",
        "back\\\\\"quote",
        "a&b|c^d%PATH%<>",
        "tab\there",
        "ñandú €",
    };
    const auto spawned = start_process(echo_program(), args);
    ASSERT_TRUE(spawned.ok()) << spawned.error;
    // The child must have ended before its file is read. Its normal status is 3 and not 0, so a
    // default value cannot pass for success, and 2 would mean that it could not write.
    EXPECT_EQ(child_exit_status(spawned.pid, true), 3);
    const auto seen = read_lines(out);
    fs::remove(out);
    EXPECT_EQ(seen, std::vector<std::string>(args.begin() + 1, args.end()));
    // Reaped: a second ask has nothing to tell.
    EXPECT_EQ(child_exit_status(spawned.pid, false), std::nullopt);
}

TEST(WindowsProcesses, AMissingProgramIsAnErrorNotAChild) {
    const auto spawned = start_process(get_temp_path() / "no_such_program_here.exe");
    EXPECT_FALSE(spawned.ok());
    EXPECT_FALSE(spawned.error.empty());
}

TEST(WindowsProcesses, TheListHoldsThisProcessWithItsPathAndArguments) {
    const auto all = list_processes();
    const int own = static_cast<int>(::GetCurrentProcessId());
    const auto it = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == own; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->name, executable_path().filename().string());
    // Only file names are compared, because the same program can be given by differently written
    // paths.
    EXPECT_EQ(fs::path(it->executable).filename(), executable_path().filename());
    ASSERT_FALSE(it->arguments.empty());
    EXPECT_EQ(fs::path(it->arguments.front()).filename(), executable_path().filename());
}

TEST(WindowsProcesses, ThePortProbeSeesAListeningSocketOnly) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const int port = ntohs(address.sin_port);
    // No accept is needed: once the socket listens, the system completes the connection by itself.
    EXPECT_TRUE(is_port_open("127.0.0.1", port, std::chrono::milliseconds(2000)));
    EXPECT_TRUE(is_port_open("localhost", port, std::chrono::milliseconds(2000)));
    ::closesocket(listener);
    EXPECT_FALSE(is_port_open("127.0.0.1", port, std::chrono::milliseconds(500)));
    // These lie just outside the valid range of 1 to 65535. Cut to 16 bits, 65536 would become 0
    // and -1 would become 65535, so the probe has to refuse them as they are.
    for (const int bad : {0, -1, 65536}) EXPECT_FALSE(is_port_open("127.0.0.1", bad, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace tandrel::platform
