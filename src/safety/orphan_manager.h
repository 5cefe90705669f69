#pragma once
// OrphanManager: takes charge of the broker positions nobody would ever close. It finds them at
// start against the server's view, picks up the positions the server flags as orphaned later
// (every fifth cycle), reports each new orphan, evaluates every orphan once a minute on its own
// thread (OrphanEvaluator), and hands an orphan back to the server when a signal for its symbol
// arrives (model::OrphanHandback).
//
// Threads: start-up detection runs on the shell's thread before start(); the monitor thread
// (std::jthread) evaluates and refreshes, waiting on the injectable clock, and stop() ends it at
// once; the hand-back runs on the signal thread. The registry's lock is never held across a
// broker or server call, and its work marks keep the monitor, a close-all and a hand-back off
// the same orphan at the same time: a hand-back waits for a close in flight to end, and a close
// whose outcome is unknown holds the signal back until the broker tells what it filled.
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "model/orphan_handback.h"
#include "safety/candle_patterns.h"
#include "safety/orphan_evaluation.h"
#include "safety/orphan_registry.h"
#include "safety/orphan_server_link.h"
#include "server/server_client.h"

namespace tandrel::safety {

class OrphanManager final : public model::OrphanHandback {
public:
    // The server client and the adapter outlive the manager. Without an analyser no pattern
    // closes are made.
    OrphanManager(model::BrokerAdapter& broker, server::ServerClient& server, std::string token,
                  OrphanConfig config = {}, bool with_analyser = true);
    ~OrphanManager() override;
    OrphanManager(const OrphanManager&) = delete;
    OrphanManager& operator=(const OrphanManager&) = delete;

    // Upper-case symbols whose positions belong to signals the copy engine has not settled or
    // reported yet; start-up detection leaves them alone. Set before detection.
    void set_unsettled_signal_symbols(std::set<std::string> symbols) { unsettled_signal_symbols_ = std::move(symbols); }
    std::vector<OrphanPosition> detect_orphans_on_startup();
    void start();
    void stop();
    bool is_running() const { return running_.load(); }

    // --- model::OrphanHandback ---
    bool is_orphan(const std::string& symbol) override;
    bool transfer_to_server(const std::string& symbol, std::optional<long long> signal_id) override;
    void update_server_contact() override;
    model::OrphanHandbackOutcome hand_back_for_signal(const std::string& symbol, long long signal_id) override;

    std::optional<OrphanPosition> get_orphan(const std::string& symbol) const;
    std::vector<OrphanPosition> get_orphans_by_symbol(const std::string& symbol) const;
    std::vector<OrphanPosition> get_all_orphans() const;
    // Always empty; warns after server_timeout without contact.
    std::vector<OrphanPosition> check_for_new_orphans();
    int close_all_with_profit() { return evaluator_.close_all_with_profit(); }

    // One monitor cycle's parts, for the thread and for tests that drive the cycles themselves.
    void check_orphans(const std::stop_token& stop = {});
    // New orphans added.
    int refresh_orphans_from_server();

    const std::string& broker_type() const { return broker_type_; }
    const OrphanConfig& config() const { return config_; }
    // How long a hand-back waits for a close in flight.
    static constexpr std::chrono::seconds kHandbackWait{120};

private:
    struct BrokerPosition {
        std::string symbol;
        double quantity = 0.0;  // absolute
        std::string direction;
        double entry_price = 0.0;
        double current_price = 0.0;
        std::string broker;  // normalised
    };
    // No value when the broker could not say.
    std::optional<std::vector<BrokerPosition>> read_broker_positions();
    std::string detect_broker_type();
    void monitor_loop(std::stop_token stop);
    struct Handback {
        model::OrphanHandbackOutcome outcome = model::OrphanHandbackOutcome::not_orphan;
        int accepted = 0;
    };
    Handback hand_back(const std::string& symbol, std::optional<long long> signal_id);

    model::BrokerAdapter& broker_;
    OrphanServerLink server_;
    const OrphanConfig config_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<CandlePatternAnalyzer> analyser_;
    OrphanRegistry registry_;
    OrphanEvaluator evaluator_;
    std::string broker_type_;
    std::set<std::string> unsettled_signal_symbols_;
    std::mutex contact_mutex_;
    std::optional<platform::WallTime> last_server_contact_;
    std::atomic<bool> running_{false};
    std::jthread monitor_;
};

}  // namespace tandrel::safety
