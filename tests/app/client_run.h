#pragma once
// A client program run to its end: started with extra environment variables (over a clean copy
// of the test's own, without the session bus) and its answers on standard input, its standard
// output and error kept.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"

extern char** environ;

namespace tandrel::app::testing {

struct ClientRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs program with env (added to a clean copy of ours) and input on stdin; kills it after
// the limit so a hang fails the test instead of the whole suite.
inline ClientRun run_client(const std::filesystem::path& program, const std::vector<std::string>& env, const std::string& input,
               const std::filesystem::path& scratch) {
    const std::filesystem::path in_file = scratch / "stdin.txt", out_file = scratch / "stdout.txt", err_file = scratch / "stderr.txt";
    write_file(in_file, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const auto& mine : env) {
            if (v.substr(0, v.find('=') + 1) == mine.substr(0, mine.find('=') + 1)) replaced = true;
        }
        const std::string name = v.substr(0, v.find('='));
        if (!replaced && name != "DBUS_SESSION_BUS_ADDRESS" && name != "XDG_RUNTIME_DIR") vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ClientRun run;
    if (spawned != 0) return run;
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 20) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (waited_ms > 60000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << program << " did not end within 60 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waiting on a child process
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    return run;
}

}  // namespace tandrel::app::testing
