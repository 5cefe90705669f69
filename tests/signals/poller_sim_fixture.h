#pragma once
// The poller against the real signal-server simulator over HTTP, with a test broker adapter and
// a manual clock (every wait of the poller moves it forward at once).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../sim/server_test_support.h"
#include "platform/clock.h"
#include "platform/http_client.h"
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
