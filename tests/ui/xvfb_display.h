#pragma once
// An Xvfb server of the test's own on a free display (Xvfb picks it and reports it through
// -displayfd), with DISPLAY pointing at it while the object lives. Absent Xvfb: started() is
// false and the tests skip with a message.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::ui::testing {

class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& screen = "1280x720x24") {
        previous_display_ = read_env("DISPLAY");
        previous_wayland_ = read_env("WAYLAND_DISPLAY");
        const std::filesystem::path program = "/usr/bin/Xvfb";
        if (!std::filesystem::exists(program)) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
                                         "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A child of its own that dies with the test process, even when the test aborts.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            pid_ = -1;
            return;
        }
        // Xvfb writes the display number once it accepts connections; end of file means it died.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~XvfbDisplay() {
        stop();
        restore("DISPLAY", previous_display_);
        restore("WAYLAND_DISPLAY", previous_wayland_);
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool started() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    static std::optional<std::string> read_env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string display_;
    std::optional<std::string> previous_display_;
    std::optional<std::string> previous_wayland_;
};

}  // namespace tandrel::ui::testing
