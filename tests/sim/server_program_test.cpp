// The program itself: port selection, the LISTENING line, arguments, orderly stop.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

int run_and_wait(const std::vector<std::string>& args) {
    const std::string binary = sim_server_binary();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> all{binary};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stderr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimServerProgram, PortZeroPicksAFreePortAndAnswersHealth) {
    SimServerProcess a;
    SimServerProcess b;
    EXPECT_GT(a.port(), 0);
    EXPECT_NE(a.port(), b.port());
    Json health = a.control("GET", "/health");
    EXPECT_EQ(health["port"], a.port());
}

TEST(SimServerProgram, StopsWithStatusZeroOnSigtermAtOnceDespiteIdleConnections) {
    SimServerProcess sim;
    EXPECT_EQ(sim.get("/api/get_pending_signals/nobody").status, 404);
    // A client that keeps its connection open, as libcurl does between polls.
    httplib::Client idle = sim.client();
    idle.set_keep_alive(true);
    ASSERT_TRUE(idle.Get("/_control/health"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// A keep-alive connection serves as many requests as set (100 by default), then the server
// says "Connection: close" and closes it.
TEST(SimServerProgram, KeepsAConnectionForTheRequestsItIsSetTo) {
    struct Case {
        std::vector<std::string> args;
        std::size_t requests;
        bool closed_after;
    };
    const std::vector<Case> cases = {
        {{}, 30, false},
        {{"--keep-alive-requests", "3"}, 3, true},
        {{"--keep-alive-requests", "5", "--keep-alive-seconds", "60"}, 5, true},
    };
    for (const auto& c : cases) {
        SimServerProcess sim(c.args);
        RawConnection conn(sim.port());
        for (std::size_t i = 1; i <= c.requests; ++i) {
            conn.send_get("/_control/health");
            ASSERT_TRUE(conn.read_until_count("HTTP/1.1 200", i, std::chrono::seconds(5)))
                << c.requests << ": answer " << i << " missing";
        }
        EXPECT_EQ(conn.count("Connection: close"), c.closed_after ? 1u : 0u) << c.requests;
        if (c.closed_after) EXPECT_TRUE(conn.read_until_closed(std::chrono::seconds(5)));
    }
}

TEST(SimServerProgram, RefusesBadArguments) {
    EXPECT_EQ(run_and_wait({"--port", "70000"}), 2);
    EXPECT_EQ(run_and_wait({"--port", "abc"}), 2);
    EXPECT_EQ(run_and_wait({"--seed"}), 2);
    EXPECT_EQ(run_and_wait({"--bogus"}), 2);
    EXPECT_EQ(run_and_wait({"--keep-alive-requests", "0"}), 2);
    EXPECT_EQ(run_and_wait({"--keep-alive-seconds", "-1"}), 2);
    EXPECT_EQ(run_and_wait({"--port", "0", "--scenario", "/nonexistent/scenario.json"}), 2);
}

TEST(SimServerProgram, RefusesAnInvalidScenario) {
    const std::string path = ::testing::TempDir() + "sim_server_bad_scenario.json";
    {
        std::ofstream out(path);
        out << R"({"clients": [{"token": "M"}], "signalz": []})";
    }
    EXPECT_EQ(run_and_wait({"--port", "0", "--scenario", path}), 1);
    {
        std::ofstream out(path);
        out << "{not json";
    }
    EXPECT_EQ(run_and_wait({"--port", "0", "--scenario", path}), 2);
    std::remove(path.c_str());
}

TEST(SimServerProgram, SameSeedGivesTheSameConnectionTokens) {
    std::string first, second, other;
    {
        SimServerProcess sim({"--seed", "7"});
        first = register_full(sim, "M1");
    }
    {
        SimServerProcess sim({"--seed", "7"});
        second = register_full(sim, "M1");
    }
    {
        SimServerProcess sim({"--seed", "8"});
        other = register_full(sim, "M1");
    }
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
}

}  // namespace
}  // namespace tandrel::sim::testing
