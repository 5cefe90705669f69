#pragma once
// Helpers of the adapter's tests: a log capture, a driver that moves a ManualClock forward
// in the background, and the adapter's options for a simulator on a local port.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace tandrel::brokers::ibkr::testing {

// Every formatted log message, for assertions on the exact texts.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    int count(const std::string& text) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) ++n;
        }
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// Installs a capture as the only log sink for the lifetime of the object.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<CaptureSink>()), previous_(platform::log_sinks()) {
        sink_->set_level(spdlog::level::trace);
        platform::set_log_sinks({sink_});
        platform::get_logger("ibkr_adapter")->set_level(spdlog::level::trace);
    }
    ~LogCapture() { platform::set_log_sinks(previous_); }
    CaptureSink& operator*() { return *sink_; }
    CaptureSink* operator->() { return sink_.get(); }

private:
    std::shared_ptr<CaptureSink> sink_;
    std::vector<spdlog::sink_ptr> previous_;
};

// Moves a ManualClock forward by `step` about every real millisecond while it runs, so the
// adapter's waits (seconds of clock time) pass in milliseconds without changing their order.
class ClockDriver {
public:
    ClockDriver(platform::ManualClock& clock, platform::Duration step)
        : clock_(clock), step_(step), thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (running_.load()) clock_.advance(step_.load());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ClockDriver() {
        thread_.request_stop();
        thread_.join();
    }
    void pause() { running_.store(false); }
    void resume() { running_.store(true); }
    void set_step(platform::Duration d) { step_.store(d); }

private:
    platform::ManualClock& clock_;
    std::atomic<platform::Duration> step_;
    std::atomic<bool> running_{true};
    std::jthread thread_;
};

// Options for an adapter configured on `platform_port` whose sockets go to `local`.
inline IbkrAdapterOptions options_for(int platform_port, int local) {
    IbkrAdapterOptions o;
    o.local_port = [platform_port, local](int p) { return p == platform_port ? local : p; };
    o.timings.before_main_connect = platform::Duration::zero();
    o.timings.after_main_connect = platform::Duration::zero();
    o.processes = [] { return std::vector<platform::ProcessInfo>{}; };
    o.search_paths = std::vector<std::filesystem::path>{};
    return o;
}

inline nlohmann::json config_for(int client_id = 1, bool dedicated = true, bool emergency = true) {
    return nlohmann::json{{"host", "127.0.0.1"},
                          {"port", 4002},
                          {"client_id", client_id},
                          {"auto_start", false},
                          {"auto_detect", false},
                          {"use_specialized_clients", dedicated},
                          {"use_emergency_client", emergency}};
}

}  // namespace tandrel::brokers::ibkr::testing
