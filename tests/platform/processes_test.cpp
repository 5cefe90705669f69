#include "platform/processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

std::optional<ProcessInfo> find_pid(int pid) {
    for (auto& p : list_processes())
        if (p.pid == pid) return p;
    return std::nullopt;
}

TEST(Processes, OwnProcessIsListed) {
    const auto self = find_pid(::getpid());
    ASSERT_TRUE(self);
    // The kernel keeps 15 characters of the name; the full one comes from the command line.
    EXPECT_EQ(self->name, "platform_processes_test");
    EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_FALSE(self->arguments.empty());
    EXPECT_NE(self->arguments.front().find("platform_processes_test"), std::string::npos);
    EXPECT_EQ(self->command_line().substr(0, self->arguments.front().size()),
              self->arguments.front());
}

TEST(Processes, CommandLineJoinsWithSpaces) {
    ProcessInfo p;
    p.arguments = {"java", "-jar", "ibgateway.jar"};
    EXPECT_EQ(p.command_line(), "java -jar ibgateway.jar");
    EXPECT_EQ(ProcessInfo{}.command_line(), "");
}

TEST(Processes, StartsAProgramAndReportsItsExit) {
    const auto ok = start_process("/bin/true");
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(child_exit_status(ok.pid, /*wait=*/true), 0);

    const auto fails = start_process("/bin/false");
    ASSERT_TRUE(fails.ok()) << fails.error;
    EXPECT_EQ(child_exit_status(fails.pid, true), 1);
}

TEST(Processes, ArgumentsReachTheChildLiterally) {
    // No shell sits between: metacharacters and spaces are plain bytes of one argument.
    const std::string tricky = "a b; echo $HOME `id` > /nonexistent";
    const auto same = start_process("/usr/bin/test", {tricky, "=", tricky});
    ASSERT_TRUE(same.ok()) << same.error;
    EXPECT_EQ(child_exit_status(same.pid, true), 0);

    const auto differ = start_process("/usr/bin/test", {tricky, "=", "a"});
    ASSERT_TRUE(differ.ok()) << differ.error;
    EXPECT_EQ(child_exit_status(differ.pid, true), 1);
}

TEST(Processes, MissingProgramFailsToStart) {
    const auto r = start_process("/nonexistent/program");
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
}

TEST(Processes, ChildRunsInItsOwnSessionAndZombiesAreNotListed) {
    const auto r = start_process("/bin/sleep", {"30"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(::getsid(r.pid), r.pid);  // a session leader: Ctrl+C at our console misses it
    EXPECT_EQ(child_exit_status(r.pid), std::nullopt);  // still running
    const auto listed = find_pid(r.pid);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, "sleep");

    ASSERT_EQ(::kill(r.pid, SIGTERM), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(r.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(find_pid(r.pid)) << "an ended child that is not reaped yet is a zombie";
    EXPECT_EQ(child_exit_status(r.pid, true), 128 + SIGTERM);
}

// A listening loopback socket on a free port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Listener() { close(); }
};

TEST(Processes, PortProbe) {
    Listener listener;
    EXPECT_TRUE(is_port_open("127.0.0.1", listener.port, 2000ms));
    EXPECT_TRUE(is_port_open("localhost", listener.port, 2000ms));
    listener.close();
    EXPECT_FALSE(is_port_open("127.0.0.1", listener.port, 2000ms));  // refused
    EXPECT_FALSE(is_port_open("127.0.0.1", 0, 2000ms));
    EXPECT_FALSE(is_port_open("127.0.0.1", 70000, 2000ms));
}

}  // namespace
}  // namespace tandrel::platform
