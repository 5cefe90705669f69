#pragma once
// SignalPoller: the copy engine's loop. Every 5 seconds it has the intake fetch the signals
// pending for this client and take them in (each executed signal opened or closed on the broker
// adapter, reported, notified and marked processed), then keeps the server's view of the
// balance and, every 60 polls, of the open positions current.
//
// It owns the parts and wires them, in the order they depend on each other:
//   ServerClient       the signal server's client (used by reporting and the two syncs)
//   OrderRoute         every order: journalled before and after, with its broker-side reference
//   OrderFates         what the broker says of orders of unknown outcome (start-up, settlements)
//   PositionBook       the local tally and the entry risk distances (shared, see position_book.h)
//   PollerReporting    fetches, marks, execution reports, user notices
//   PositionSync       the position sync; the time of the last one
//   BalanceSync        the balance update
//   PositionClosing    closes, limit orders, close-all; shorts closed
//   PositionOpening    capital, price, sizing, reversal, opening orders; shorts opened
//   SignalDispatch     the checks before any order, then opening or closing
//   SignalIntake       the poll's signals, processed ids and counts
//   SignalRecovery     the start-up recovery of executed but unmarked signals
//
// Threads: the loop (threaded mode: the poller's own std::jthread; main-thread mode: the caller
// of run_sync) owns all engine state. Other threads may call get_statistics(), is_running(),
// stop() and update_balance(); nothing else. The statistics are atomics kept by the parts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "journal/instruction_journal.h"
#include "model/broker_adapter.h"
#include "model/opening_window.h"
#include "model/orphan_handback.h"
#include "model/risk_selector_hooks.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "server/server_client.h"
#include "signals/balance_sync.h"
#include "signals/order_fates.h"
#include "signals/order_route.h"
#include "signals/poller_reporting.h"
#include "signals/position_book.h"
#include "signals/position_closing.h"
#include "signals/position_opening.h"
#include "signals/position_sync.h"
#include "signals/signal_dispatch.h"
#include "signals/signal_intake.h"
#include "signals/signal_recovery.h"

namespace tandrel::signals {

inline constexpr const char* kPollerVersion = "2.58";
inline constexpr int kPollingIntervalSeconds = 5;
inline constexpr int kSyncIntervalPolls = 60;

struct SignalPollerOptions {
    // Token of the user notices (/api/notify_client). Empty: the poller's token.
    std::string notice_token;
    // The risk selector's process-wide instance, or null when it does not exist. Unset: never
    // exists (shadow signals and RS_CLOSE_ALL are logged and marked).
    std::function<std::shared_ptr<model::RiskSelectorHooks>()> risk_selector;
    // Pause between the attempts of a partial long close (tests may shorten it; the clock is
    // injectable anyway).
    std::chrono::milliseconds partial_close_retry_pause{2000};
    // Valid signals taken through the intake per poll (tests may lower it).
    std::size_t max_signals_per_poll = kMaxSignalsPerPoll;
    // The journal of instructions every order is written to (the file journal of the data
    // folder in the client). Null: a journal that keeps nothing.
    std::shared_ptr<journal::InstructionJournal> journal;
    // When new positions must not be opened (the close window of the market-close guard). Null:
    // openings are never refused for the time of day.
    std::shared_ptr<const model::OpeningWindow> opening_window;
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
    // The orphan monitor a signal's symbol is handed back from before it executes; before
    // start / run_sync only.
    void set_orphan_handback(std::shared_ptr<model::OrphanHandback> orphans);

    // --- single steps of the loop (the loop's owner thread only) ---
    // The start-up sync, the journal's open orders asked of the broker, and the recovery, before
    // the first poll of a run.
    void startup_sync_and_recovery();
    // One poll: the settlements of orders of unknown outcome, fetch, intake of the signals (at most kMaxSignalsPerPoll), balance update,
    // periodic sync. A stop request ends it between two signals, without the balance update.
    void poll_once(std::stop_token stop = {});
    // The intake of one pending signal.
    void process_signal(const nlohmann::json& signal);
    // The full position sync (skip_orphan_close true after an execution).
    void sync_positions(bool skip_orphan_close = false);
    // The start-up recovery of opening signals executed before a restart but never marked.
    void recover_signals();

    // The poller's own tally of what it opened and closed (owner thread only).
    const model::LocalPositions& local_positions() const { return book_.positions(); }
    std::optional<double> entry_risk_distance(const std::string& symbol) const { return book_.risk_distance(symbol); }

private:
    void polling_loop(std::stop_token stop);

    model::BrokerAdapter& broker_;
    const std::string server_url_;
    const std::string token_;
    std::shared_ptr<spdlog::logger> log_;

    // The parts, in the order they are built (each only refers to those above it).
    server::ServerClient server_;
    std::shared_ptr<journal::InstructionJournal> journal_;
    OrderRoute route_;
    OrderFates fates_;
    PositionBook book_;
    PollerReporting reporting_;
    PositionSync position_sync_;
    BalanceSync balance_sync_;
    PositionClosing closing_;
    PositionOpening opening_;
    SignalDispatch dispatch_;
    SignalIntake intake_;
    SignalRecovery recovery_;
    int sync_counter_ = 0;
    // Set by the start-up steps: after the run's first poll, the journal's executions whose
    // report the server never took are booked.
    bool unreported_executions_due_ = false;

    // Run control
    std::atomic<bool> is_running_{false};
    std::mutex run_mutex_;  // guards the fields below (start/stop/run_sync bookkeeping)
    std::condition_variable_any loop_done_cv_;
    bool loop_done_ = true;
    std::jthread polling_thread_;
    std::stop_source sync_stop_;  // main-thread mode
};

}  // namespace tandrel::signals
