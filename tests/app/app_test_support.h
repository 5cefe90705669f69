#pragma once
// Fixtures of the configuration, credential, log and disclaimer tests: a scratch folder, an
// environment that never reaches the user's real keyring or configuration, a console fed from a
// script, and a log capture.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "platform/console.h"
#include "platform/log.h"

namespace tandrel::app::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets or unsets environment variables for its lifetime.
class ScopedEnv {
public:
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A scratch base folder (TANDREL_BASE_DIR), a scratch configuration folder for the per-user key,
// no session bus (so no real keyring is touched) and a server address nobody listens on.
class IsolatedInstall {
public:
    IsolatedInstall() {
        env.set("TANDREL_BASE_DIR", (dir.path() / "base").string());
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.unset("XDG_RUNTIME_DIR");
        env.set("SERVER_URL", "http://127.0.0.1:1");
        env.set("BASE_SERVER_IP", "http://127.0.0.1");
        std::filesystem::create_directories(dir.path() / "base");
    }
    std::filesystem::path base() const { return dir.path() / "base"; }
    std::filesystem::path data() const { return base() / "TandrelData"; }
    std::filesystem::path key_file() const { return dir.path() / "config" / "tandrel" / "user.key"; }

    TempDir dir;
    ScopedEnv env;
};

// A console whose input is the given script (then end of input) and whose output is kept.
class ScriptedConsole {
public:
    explicit ScriptedConsole(const std::string& input) {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        // The scripts are small: they fit in the pipe buffer, so writing before reading is safe.
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        read_fd_ = fds[0];
        out_ = std::tmpfile();
        console_ = std::make_unique<platform::Console>(read_fd_, out_);
    }
    ~ScriptedConsole() {
        console_.reset();
        ::close(read_fd_);
        std::fclose(out_);
    }
    platform::Console& console() { return *console_; }
    std::string output() const {
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, out_)) text.append(buf, n);
        std::fseek(out_, 0, SEEK_END);
        return text;
    }

private:
    int read_fd_ = -1;
    std::FILE* out_ = nullptr;
    std::unique_ptr<platform::Console> console_;
};

// Every logger's lines (formatted "LEVEL|message") while it lives.
class LogCapture {
public:
    LogCapture() : saved_(platform::log_sinks()) {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000);
        sink_->set_pattern("%l|%v");
        platform::set_log_sinks({sink_});
    }
    ~LogCapture() { platform::set_log_sinks(saved_); }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    bool contains(const std::string& piece) const {
        for (const auto& line : lines()) {
            if (line.find(piece) != std::string::npos) return true;
        }
        return false;
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines()) text += line;
        return text;
    }

private:
    std::vector<spdlog::sink_ptr> saved_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tandrel::app::testing
