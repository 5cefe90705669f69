#pragma once
// RiskSelectorManager: takes the master's shadow signals (SHADOW_BUY, SHADOW_SHORT) at the
// user's risk level, opens these aggressive positions on its own, manages them locally with a
// stop and a trailing stop (the server sends no closing signals for them), closes them and
// reports each open and close to the server (/api/rs_event). Level 0 is off: shadow signals are
// dropped and no monitor runs.
//
// One instance per process (initialize / get_instance / shutdown, under a process-wide lock).
// risk_selector.cpp: the instance, shadow signals and openings, status and server events;
// risk_selector_monitor.cpp: the monitor and the closes.
//
// The account is shared with the copy engine, so the selector never touches what it did not
// open: it does not open in a symbol the account already holds (in either direction); it
// closes only its own quantity in its own direction, capped at what the broker holds in that
// direction, and when the broker no longer holds any it marks its position closed without an
// order. A shadow signal accepted for an opening reserves its symbol and one of the five places
// until its opening thread is done, so two signals for one symbol cannot both open.
//
// Threads: the caller of process_shadow_signal / close_all_positions (the poller's), one
// short-lived opening thread per accepted signal, and the monitor (levels 1-4 only), which checks
// the positions every 30 s on the injectable clock and stops at once on shutdown. mutex_ guards
// the positions, the reservations and the seen ids; it is never held across a broker or server
// call. A position being closed is flagged, so the monitor and close-all never close it twice.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "model/risk_selector_hooks.h"
#include "platform/http_client.h"
#include "server/server_client.h"
#include "signals/risk_selector_orders.h"
#include "signals/risk_selector_rules.h"

namespace tandrel::signals {

inline constexpr std::size_t kShadowIdsKept = 500;     // above this the set is cut down ...
inline constexpr std::size_t kShadowIdsAfterCut = 250;  // ... to the most recent ones

struct RiskSelectorOptions {
    // The HTTP client of the server events. Null: the selector makes its own.
    std::shared_ptr<platform::HttpClient> http;
};

class RiskSelectorManager final : public model::RiskSelectorHooks {
public:
    // --- the process-wide instance ---
    // Creates the instance (stopping and replacing an earlier one) and, for a level above 0,
    // starts its monitor. The adapter must outlive the instance.
    static std::shared_ptr<RiskSelectorManager> initialize(model::BrokerAdapter& broker, const std::string& server_url,
                                                           const std::string& token, int level,
                                                           RiskSelectorOptions options = {});
    static std::shared_ptr<RiskSelectorManager> get_instance();
    // Stops the instance's monitor and opening threads and drops it.
    static void shutdown();

    RiskSelectorManager(model::BrokerAdapter& broker, std::string server_url, std::string token, int level,
                        RiskSelectorOptions options = {});
    ~RiskSelectorManager() override;
    RiskSelectorManager(const RiskSelectorManager&) = delete;
    RiskSelectorManager& operator=(const RiskSelectorManager&) = delete;

    // Returns at once; an accepted signal is opened on its own thread.
    void process_shadow_signal(const nlohmann::json& signal) override;
    void close_all_positions(const std::string& reason = "manual") override;

    // {rs_level, config (the level's row or null), open_positions (symbol -> keyed form),
    //  total_processed, monitor_running}
    nlohmann::ordered_json get_status() const;
    int level() const { return level_; }
    std::optional<RiskSelectorPosition> position(const std::string& symbol) const;

    // The monitor (started by initialize for levels 1-4; a second start does nothing).
    void start_monitor();
    void stop_monitor();
    bool monitor_running() const;
    // One check of the open positions (the monitor's pass).
    void check_positions();
    // Waits until every opening thread started so far has finished.
    void wait_for_openings();
    // Stops the monitor and the opening threads (an opening not yet sent is abandoned).
    void stop();

private:
    struct Entry {
        RiskSelectorPosition position;
        long long shadow_id = 0;
        long long orders_sent = 1;                    // the opening order is rs1
        bool closing = false;                         // a close of it is under way
        int missing_checks = 0;                       // checks in a row the broker held none
        std::optional<std::string> pending_close_ref; // a close of unknown outcome
    };
    struct Opening {
        long long shadow_id = 0;
        std::string symbol;
        std::string direction;
        double price = 0.0;
        double kelly_fraction = 0.0;
        double capital_pct = 0.0;
    };
    struct OpeningThread {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void open_position(const Opening& opening, std::stop_token stop);
    void run_opening(const Opening& opening, std::stop_token stop);
    void store_position(const Opening& opening, const SelectorOrderOutcome& fill, double quantity);
    bool remember_shadow_id(long long id, const std::string& symbol);
    void close_position(const std::string& symbol, double close_price, const std::string& reason);
    // True when the position can be closed now (false: closed or still blocked by an earlier
    // close of unknown outcome). Clears the closing flag when it answers false.
    bool settle_pending_close(const std::string& symbol, const Entry& entry, double close_price);
    void mark_closed(const std::string& symbol, double close_price, const std::string& reason, double closed_quantity);
    void release_closing(const std::string& symbol, std::optional<std::string> pending_ref);
    void check_position(const std::string& symbol, const std::optional<std::vector<model::Position>>& held);
    void monitor_loop(std::stop_token stop);
    void prune_finished_openings();
    void notify_open(const RiskSelectorPosition& position);
    void notify_close(const RiskSelectorPosition& position, double pnl);

    model::BrokerAdapter& broker_;
    const std::string server_url_;
    const std::string token_;
    const int level_;
    const std::optional<RiskLevelConfig> config_;
    std::shared_ptr<platform::HttpClient> http_;
    server::ServerClient server_;
    SelectorOrders orders_;
    std::shared_ptr<spdlog::logger> log_;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> positions_;  // closed ones stay until a new one replaces them
    std::set<std::string> reserved_;          // symbols whose opening is under way
    std::set<long long> seen_ids_;
    std::deque<long long> seen_order_;        // oldest first

    std::mutex threads_mutex_;  // guards the two below
    std::vector<OpeningThread> openings_;
    std::jthread monitor_;
    std::atomic<bool> monitor_running_{false};
};

}  // namespace tandrel::signals
