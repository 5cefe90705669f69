#pragma once
// The poller against the real signal-server simulator over HTTP, with a test broker adapter and
// a manual clock (every wait of the poller moves it forward at once).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "../sim/server_test_support.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "signals/signal_poller.h"
#include "test_broker.h"

namespace tandrel::signals::test {

using Json = nlohmann::json;
using sim::testing::SimServerProcess;

// One simulator process per test binary; every test resets it.
class SimServerEnvironment : public ::testing::Environment {
public:
    static SimServerProcess& server() { return *instance_; }
    void SetUp() override { instance_ = std::make_unique<SimServerProcess>(); }
    void TearDown() override { instance_.reset(); }

private:
    static inline std::unique_ptr<SimServerProcess> instance_;
};

inline ::testing::Environment* const kSimServerEnvironment =
    ::testing::AddGlobalTestEnvironment(new SimServerEnvironment);

inline const char* kMasterToken = "master-token-0001";
inline const char* kConnectionToken = "conn-token-ibkr-0001";

// Arrays nested depth deep: "[[[...]]]".
inline std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The log lines written while it lives (the last `capacity` of them), without level or time.
class PollerLogCapture {
public:
    explicit PollerLogCapture(std::size_t capacity = 4096)
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)), previous_(platform::log_sinks()) {
        sink_->set_pattern("%v");
        platform::set_log_sinks({sink_});
    }
    ~PollerLogCapture() { platform::set_log_sinks(previous_); }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    // The lines that contain text.
    std::vector<std::string> with(const std::string& text) const {
        std::vector<std::string> out;
        for (std::string line : lines()) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::vector<spdlog::sink_ptr> previous_;
};

class PollerSimTest : public ::testing::Test {
protected:
    SimServerProcess& sim = SimServerEnvironment::server();
    platform::ManualClock clock{platform::WallTime{} + std::chrono::hours(24 * 20000), /*auto_advance=*/true};
    platform::ScopedClock scoped_clock{clock};
    std::unique_ptr<platform::HttpClient> http = platform::make_http_client();

    void SetUp() override {
        sim.control("POST", "/reset");
        sim.control("POST", "/clients", Json{{"token", kMasterToken}, {"linked", true}});
        sim.control("POST", "/connection_tokens",
                    Json{{"token", kMasterToken},
                         {"broker_type", "IBKR"},
                         {"broker_account_id", "DU1234567"},
                         {"account_mode", "PAPER"},
                         {"connection_token", kConnectionToken}});
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(sim.port()) + "/"; }

    std::unique_ptr<SignalPoller> make_poller(model::BrokerAdapter& broker, SignalPollerOptions options = {}) {
        auto p = std::make_unique<SignalPoller>(broker, url(), kConnectionToken, *http, std::move(options));
        return p;
    }

    void queue(const Json& signal) { sim.control("POST", "/signals", Json{{"token", kMasterToken}, {"signal", signal}}); }
    void queue_all(const Json& signals) {
        sim.control("POST", "/signals", Json{{"token", kMasterToken}, {"signals", signals}});
    }
    long long add_fault(const Json& fault) { return sim.control("POST", "/faults", fault)["ids"][0].get<long long>(); }
    void clear_faults() { sim.control("DELETE", "/faults"); }

    Json records(const std::string& kind) { return sim.control("GET", "/records/" + kind)["records"]; }
    // Bodies of the recorded calls of one kind.
    Json bodies(const std::string& kind) {
        Json out = Json::array();
        for (const Json& r : records(kind)) out.push_back(r["body"]);
        return out;
    }
    Json executions() { return bodies("executions"); }
    Json syncs() { return bodies("syncs"); }
    Json balances() { return bodies("balances"); }
    Json notices() { return sim.control("GET", "/notices")["notices"]; }
    std::vector<long long> marked_ids() {
        std::vector<long long> ids;
        for (const Json& r : records("marks")) ids.push_back(r["body"]["signal_id"].get<long long>());
        return ids;
    }
    // Requests the client made to one endpoint ("/api/mark_signal_processed").
    Json requests_to(const std::string& endpoint) {
        return sim.control("GET", "/requests?endpoint=" + endpoint)["requests"];
    }
    // Violations of the client's request forms the simulator noticed.
    Json violations() { return sim.violations(); }
};

}  // namespace tandrel::signals::test
