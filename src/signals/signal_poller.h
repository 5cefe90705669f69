#pragma once
// SignalPoller: every 5 seconds it fetches the signals pending for this client, skips those it
// has handled, translates each action, opens or closes positions on the broker adapter, reports
// every execution, notifies the user, marks the signal processed, and keeps the server's view of
// the balance and of the open positions current.
//
// Threads: the loop (threaded mode: the poller's own std::jthread; main-thread mode: the caller
// of run_sync) owns all poller state. Other threads may call get_statistics(), is_running(),
// stop() and update_balance(); nothing else.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
#include "model/capabilities.h"
#include "model/order_result.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "signals/execution_result.h"
#include "signals/pending_signal.h"
#include "signals/server_calls.h"

namespace tandrel::signals {

inline constexpr const char* kPollerVersion = "2.58";
inline constexpr int kPollingIntervalSeconds = 5;
inline constexpr int kSyncIntervalPolls = 60;
// Valid signals taken through the intake in one poll, in the server's order; the rest wait for
// the next poll. Invalid entries do not count (they cost no call): they are only summarised.
inline constexpr std::size_t kMaxSignalsPerPoll = 1000;
// Invalid entries named in the one summary line a poll logs about them.
inline constexpr std::size_t kInvalidSignalsShown = 3;

// What the intake needs of the risk selector (shadow signals, RS_CLOSE_ALL).
class RiskSelectorHooks {
public:
    virtual ~RiskSelectorHooks() = default;
    virtual void process_shadow_signal(const nlohmann::json& signal) = 0;
    virtual void close_all_positions(const std::string& reason) = 0;
};

struct SignalPollerOptions {
    // Token of the user notices (/api/notify_client). Empty: the poller's token.
    std::string notice_token;
    // The risk selector's process-wide instance, or null when it does not exist. Unset: never
    // exists (shadow signals and RS_CLOSE_ALL are logged and marked).
    std::function<std::shared_ptr<RiskSelectorHooks>()> risk_selector;
    // Pause between the attempts of a partial long close (tests may shorten it; the clock is
    // injectable anyway).
    std::chrono::milliseconds partial_close_retry_pause{2000};
    // Valid signals taken through the intake per poll (tests may lower it).
    std::size_t max_signals_per_poll = kMaxSignalsPerPoll;
};

struct PollerStatistics {
    std::string version = kPollerVersion;
    bool is_running = false;
    int polling_interval = kPollingIntervalSeconds;
    long long total_signals_received = 0;
    long long total_signals_executed = 0;
    long long total_signals_failed = 0;
    double success_rate = 0.0;  // executed / received x 100, 0 before any signal
    long long last_signal_id = 0;
    long long processed_signals_count = 0;
    long long total_shorts_opened = 0;
    long long total_shorts_closed = 0;
    std::optional<platform::WallTime> last_sync;

    // Keys in the order above; last_sync as ISO 8601 text or null.
    nlohmann::ordered_json to_json() const;
};

class SignalPoller {
public:
    // The adapter and the HTTP client must outlive the poller. server_url: base address (a
    // trailing "/" is dropped); token: the broker connection token (or the master token).
    SignalPoller(model::BrokerAdapter& broker, std::string server_url, std::string token,
                 platform::HttpClient& http, SignalPollerOptions options = {});
    ~SignalPoller();
    SignalPoller(const SignalPoller&) = delete;
    SignalPoller& operator=(const SignalPoller&) = delete;

    // Threaded mode: starts the polling thread and returns at once.
    void start();
    // Main-thread mode: runs the loop on the calling thread until stop() is called or the
    // interrupt token (Ctrl+C) is requested.
    void run_sync(std::stop_token interrupt = {});
    // Ends either mode; in threaded mode waits up to 10 seconds for the thread to finish. False
    // when the thread is still inside a broker or server call after that wait: it ends after that
    // call, and destroying the poller before then blocks until it has (the destructor joins).
    bool stop();

    bool is_running() const { return is_running_.load(); }
    PollerStatistics get_statistics() const;
    // A full position sync now; returns the time of the last successful sync.
    std::optional<platform::WallTime> force_sync();
    // The balance update (also safe from the shell's thread).
    void update_balance();

    // --- single steps of the loop (the loop's owner thread only) ---
    // The start-up sync and recovery that precede the first poll of a run.
    void startup_sync_and_recovery();
    // One poll: fetch, intake of the signals (at most kMaxSignalsPerPoll), balance update,
    // periodic sync. A stop request ends it between two signals, without the balance update.
    void poll_once(std::stop_token stop = {});
    // The intake of one pending signal.
    void process_signal(const nlohmann::json& signal);
    // The full position sync (skip_orphan_close true after an execution).
    void sync_positions(bool skip_orphan_close = false);
    // The start-up recovery of opening signals executed before a restart but never marked.
    void recover_signals();

    // The poller's own tally of what it opened and closed (owner thread only).
    const model::LocalPositions& local_positions() const { return local_positions_; }
    std::optional<double> entry_risk_distance(const std::string& symbol) const;

private:
    // Loop
    void polling_loop(std::stop_token stop);
    platform::Clock& clock() const;

    // Intake (signal_intake.cpp)
    void intake_signals(const nlohmann::json& signals, const std::stop_token& stop);
    void process_pending(const PendingSignal& signal);
    void execute_and_book(const PendingSignal& signal, const std::string& action);
    void send_success_notice(const PendingSignal& signal, const SignalExecutionResult& result,
                             double pre_execution_qty);
    void mark_processed(long long signal_id);
    void remember_processed(long long signal_id);
    void raise_last_signal_id(long long signal_id);
    void handle_market_lateral(const PendingSignal& signal);
    void handle_shadow(const PendingSignal& signal);
    void handle_rs_close_all(const PendingSignal& signal);

    // Dispatch and opening (open_positions.cpp)
    SignalExecutionResult execute_signal(const PendingSignal& signal, const std::string& action);
    SignalExecutionResult execute_buy(const std::string& symbol, double kelly_fraction,
                                      double available_capital, std::optional<double> signal_price,
                                      double capital_pct, std::optional<double> entry_stop_loss);
    SignalExecutionResult execute_short(const std::string& symbol, double kelly_fraction,
                                        double available_capital, std::optional<double> signal_price,
                                        double capital_pct, std::optional<double> entry_stop_loss);
    std::optional<double> resolve_price(const std::string& symbol, std::optional<double> signal_price,
                                        const std::string& action_label);
    std::optional<double> get_price_with_hard_timeout(const std::string& symbol);
    model::OrderResult place_order(const std::string& symbol, const std::string& action,
                                   double quantity, const std::string& order_type,
                                   std::optional<double> limit_price,
                                   const model::PlaceOrderExtras& extras);
    model::OrderResult place_opening_order(const std::string& symbol, const std::string& action,
                                           double quantity, double capital_pct,
                                           double resolved_price, std::optional<double> signal_price);
    void store_entry_risk_distance(const std::string& symbol, std::optional<double> entry_stop,
                                   std::optional<double> execution_price);
    bool multi_broker_mode();

    // Closing (close_positions.cpp)
    SignalExecutionResult dispatch_close(const PendingSignal& signal, const std::string& action,
                                         double available_capital, double capital_pct);
    SignalExecutionResult execute_sell(const std::string& symbol, const std::string& action,
                                       double sell_percentage);
    SignalExecutionResult execute_cover_short(const std::string& symbol);
    SignalExecutionResult execute_cover_short_partial(const std::string& symbol, double sell_percentage);
    SignalExecutionResult close_position_all_brokers(const std::string& symbol,
                                                     const std::string& position_type);
    SignalExecutionResult execute_place_limit(const std::string& symbol, const PendingSignal& signal,
                                              double available_capital, double capital_pct);
    SignalExecutionResult execute_close_all();

    // Reports and notices (poller_notices.cpp)
    void report_execution(long long signal_id, const SignalExecutionResult& result);
    std::string broker_type(const std::optional<std::string>& execution_broker = std::nullopt);
    struct EntryLookup {
        std::optional<double> entry_price;
        std::string direction = "LONG";
    };
    EntryLookup position_entry_price(const std::string& symbol);
    std::optional<double> stored_risk_distance(const std::string& symbol) const;
    void notify_close_reason(const std::string& symbol, const SignalExecutionResult& result,
                             const std::string& close_reason);
    void notify_long_opened(const std::string& symbol, const SignalExecutionResult& result);
    void notify_short_opened(const std::string& symbol, const SignalExecutionResult& result,
                             double pre_execution_qty);
    void notify_short_closed(const std::string& symbol, const SignalExecutionResult& result,
                             double pre_execution_qty);
    void notify_market_lateral(const PendingSignal& signal);
    void notify_broker_vetoed(const std::string& symbol, const std::string& action,
                              const model::OrderResult& result);
    platform::HttpResponse post_notice(const std::string& message, const std::string& kind,
                                       bool suppress_if_recent, int suppress_minutes = 0);

    // Sync (position_sync.cpp)
    void sync_positions_multi_broker(model::MultiBroker& multi, model::PositionsByBroker& by_broker,
                                     bool skip_orphan_close);
    void set_last_sync_now();

    // Adapter reads that never throw.
    std::optional<std::vector<model::Position>> read_positions(std::string* error = nullptr);
    std::optional<model::AccountInfo> read_account_info(std::string* error = nullptr);

    // State
    model::BrokerAdapter& broker_;
    const std::string server_url_;
    const std::string token_;
    const std::string notice_token_;
    SignalPollerOptions options_;
    PollerServerCalls server_;
    std::shared_ptr<spdlog::logger> log_;

    std::atomic<bool> is_running_{false};
    std::atomic<long long> total_signals_received_{0};
    std::atomic<long long> total_signals_executed_{0};
    std::atomic<long long> total_signals_failed_{0};
    std::atomic<long long> last_signal_id_{0};
    std::atomic<long long> processed_count_{0};
    std::atomic<long long> total_shorts_opened_{0};
    std::atomic<long long> total_shorts_closed_{0};
    static constexpr std::int64_t kNoSync = INT64_MIN;
    std::atomic<std::int64_t> last_sync_ns_{kNoSync};  // system_clock ticks since epoch

    std::set<long long> processed_signal_ids_;
    model::LocalPositions local_positions_;
    std::map<std::string, double> entry_risk_distance_;
    int sync_counter_ = 0;

    // Run control
    std::mutex run_mutex_;  // guards the fields below (start/stop/run_sync bookkeeping)
    std::condition_variable_any loop_done_cv_;
    bool loop_done_ = true;
    std::jthread polling_thread_;
    std::stop_source sync_stop_;  // main-thread mode
};

}  // namespace tandrel::signals
