#pragma once
// The MT5 adapter over the whole terminal chain: tandrel-sim-mt5, the real bridge script and the
// stand-in of MetaQuotes' package. Time is a manual clock whose sleeps also move the simulator's
// clock, so a 10-minute login wait or a 60-second cool-down passes in milliseconds and tick ages
// stay true on both sides.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brokers/mt5/mt5_adapter.h"
#include "chain_support.h"
#include "platform/clock.h"

namespace tandrel::brokers::mt5::testing {

using Json = nlohmann::json;
using ::tandrel::mt5::testing::SimMt5;

// Sleeps move this clock and, in whole seconds, the simulator's.
class SimLinkedClock final : public platform::Clock {
public:
    explicit SimLinkedClock(const SimMt5& sim) : sim_(sim), inner_(std::chrono::system_clock::now(), true) {}

    platform::WallTime now_utc() const override { return inner_.now_utc(); }
    platform::SteadyTime now_steady() const override { return inner_.now_steady(); }
    bool sleep_for(platform::Duration d, std::stop_token stop = {}) override {
        const bool ok = inner_.sleep_for(d, stop);
        long long whole = 0;
        {
            std::lock_guard lock(mutex_);
            pending_ += d;
            slept_ += d;
            whole = std::chrono::duration_cast<std::chrono::seconds>(pending_).count();
            pending_ -= std::chrono::seconds(whole);
        }
        if (whole > 0) sim_.post("/clock", Json{{"advance_seconds", whole}});
        return ok;
    }
    bool wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, platform::Duration d,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override {
        return inner_.wait_for(cv, lock, d, pred, stop);
    }
    // Moves both clocks without a sleep.
    void advance(std::chrono::seconds d) {
        inner_.advance(d);
        sim_.post("/clock", Json{{"advance_seconds", d.count()}});
    }
    platform::Duration slept() const {
        std::lock_guard lock(mutex_);
        return slept_;
    }

private:
    const SimMt5& sim_;
    platform::ManualClock inner_;
    mutable std::mutex mutex_;
    platform::Duration pending_{};
    platform::Duration slept_{};
};

// A simulator, a data folder of its own and adapters over them.
class AdapterChain {
public:
    explicit AdapterChain(const Json& scenario = Json::object())
        : sim(scenario),
          clock(sim),
          scoped_clock_(clock),
          folder_(std::filesystem::temp_directory_path() /
                  ("tandrel-mt5-adapter-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
        std::filesystem::create_directories(folder_);
    }
    ~AdapterChain() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::filesystem::path config_file() const { return folder_ / "tandrel_config.json"; }

    Mt5AdapterOptions options() {
        Mt5AdapterOptions o;
        o.terminal = ::tandrel::mt5::testing::chain_settings(sim);
        o.clock = &clock;
        o.config_file = config_file();
        o.terminal_paths = {folder_ / "no-terminal64.exe"};
        o.console = [this](const std::string& line) {
            std::lock_guard lock(console_mutex_);
            console_.push_back(line);
        };
        o.exchange_rate_url = "http://127.0.0.1:1";  // nothing listens: no outside service is asked
        return o;
    }
    std::unique_ptr<MT5Adapter> adapter(const Json& config = Json::object()) {
        return std::make_unique<MT5Adapter>(config, options());
    }
    std::unique_ptr<MT5Adapter> connected(const Json& config = Json::object()) {
        auto a = adapter(config);
        EXPECT_TRUE(a->connect());
        return a;
    }
    std::vector<std::string> console() {
        std::lock_guard lock(console_mutex_);
        return console_;
    }
    bool console_has(const std::string& line) {
        for (const std::string& l : console()) {
            if (l == line) return true;
        }
        return false;
    }
    // The trade requests the simulator received.
    Json order_sends() const { return sim.requests("order_send"); }
    Json state() const { return sim.get("/state"); }

    SimMt5 sim;
    SimLinkedClock clock;

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    platform::ScopedClock scoped_clock_;
    std::filesystem::path folder_;
    std::mutex console_mutex_;
    std::vector<std::string> console_;
};

inline model::TradeSignal market(const std::string& symbol, model::OrderAction action, double quantity) {
    return model::create_market_order(symbol, action, quantity);
}

}  // namespace tandrel::brokers::mt5::testing
