#pragma once
// The intake: the pending signals of one poll taken in the server's order, each mapped once to
// its internal action, de-duplicated against the processed ids, checked for validity and routed
// (market lateral, shadow signals and RS_CLOSE_ALL here; everything else to the dispatch), and
// the bookkeeping around an execution: report, notice, immediate sync, mark, processed id.
//
// Before a signal is executed the journal of instructions is asked what became of its orders: a
// signal executed before is booked (reported once, marked) and never executed again, one whose
// order's outcome is not known is not sent again and waits for the broker's answer.
//
// Owns the ProcessedSignals, the received / executed / failed counts (atomics: the statistics
// read them from any thread), the signals whose failure was reported, and the signals waiting for
// the fate of an order. Reads the PositionBook (owned by SignalPoller) for the tally before an
// execution; names the signal of the orders that follow to the OrderRoute.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/orphan_handback.h"
#include "model/risk_selector_hooks.h"
#include "journal/instruction_journal.h"
#include "signals/action_map.h"
#include "signals/order_route.h"
#include "signals/pending_signal.h"
#include "signals/poller_reporting.h"
#include "signals/position_book.h"
#include "signals/position_sync.h"
#include "signals/processed_signals.h"
#include "signals/signal_dispatch.h"

namespace tandrel::signals {

// Valid signals taken through the intake in one poll, in the server's order; the rest wait for
// the next poll. Invalid entries do not count (they cost no call): they are only summarised.
inline constexpr std::size_t kMaxSignalsPerPoll = 1000;
// Invalid entries named in the one summary line a poll logs about them.
inline constexpr std::size_t kInvalidSignalsShown = 3;

struct IntakeOptions {
    // The risk selector's process-wide instance, or null when it does not exist; unset: never.
    std::function<std::shared_ptr<model::RiskSelectorHooks>()> risk_selector;
    std::size_t max_signals_per_poll = kMaxSignalsPerPoll;
};

class SignalIntake {
public:
    SignalIntake(PollerReporting& reporting, SignalDispatch& dispatch, PositionSync& position_sync,
                 PositionBook& book, OrderRoute& route, IntakeOptions options);

    // The fetch and the intake of one poll; a stop request ends it between two signals.
    void take_pending(const std::stop_token& stop);
    // The intake of one pending signal.
    void process_signal(const nlohmann::json& raw_signal);
    // The orphan monitor to hand a signal's symbol back from before it executes (null: none).
    // Set before the first poll.
    void set_orphan_handback(std::shared_ptr<model::OrphanHandback> orphans) { orphans_ = std::move(orphans); }
    // An order of the signal became final after its outcome was unknown (a late settlement, or
    // the broker's answer at start-up): a fill is booked as an execution, once.
    void order_settled(long long signal_id);
    // Executions the journal holds whose report the server never took, of signals this run has
    // not handled (no longer pending): reported from the journal alone, marked.
    void book_unreported_executions();

    ProcessedSignals& processed() { return processed_; }
    const ProcessedSignals& processed() const { return processed_; }
    // Any thread.
    long long received() const { return received_.load(); }
    long long executed() const { return executed_.load(); }
    long long failed() const { return failed_.load(); }

private:
    void intake_signals(const nlohmann::json& signals, const std::stop_token& stop);
    void process_pending(const PendingSignal& signal);
    void execute_and_book(const PendingSignal& signal, Action action);
    void handle_market_lateral(const PendingSignal& signal);
    void handle_shadow(const PendingSignal& signal);
    void handle_rs_close_all(const PendingSignal& signal);
    void mark_and_remember(long long signal_id);
    // The journal's verdict on a signal before it is executed; true when it must not be executed.
    bool settled_by_journal(const PendingSignal& signal, Action action);
    // A signal the journal shows as executed: reported (once) with the fill the broker gave,
    // notified, synced and marked.
    void book_journalled_execution(const PendingSignal& signal, Action action,
                                   const std::vector<journal::InstructionState>& orders);
    // The same without the signal as the server sent it: what the journal knows only.
    void book_from_journal_alone(long long signal_id);
    // Moves the tally by the signal's journalled fills, once per signal in this run.
    void tally_once(long long signal_id, Action action, const std::vector<journal::InstructionState>& orders);
    void book_failure(const PendingSignal& signal, Action action, const SignalExecutionResult& result);
    void record_reported(long long signal_id);
    std::shared_ptr<model::RiskSelectorHooks> risk_selector() const;
    // True when the signal must wait: a close of the orphan monitor for its symbol has no known
    // outcome yet (the signal is taken again at the next poll).
    bool held_back_by_orphan_close(const PendingSignal& signal);

    PollerReporting& reporting_;
    SignalDispatch& dispatch_;
    PositionSync& position_sync_;
    PositionBook& book_;
    OrderRoute& route_;
    const IntakeOptions options_;
    std::shared_ptr<spdlog::logger> log_;
    std::shared_ptr<model::OrphanHandback> orphans_;

    ProcessedSignals processed_;
    // Signals whose (typed, retryable) failure the server was told of in this run.
    std::set<long long> failure_reported_;
    // Signals whose fills the tally holds (from the call that placed them, or from the journal).
    std::set<long long> tallied_;
    // Signals with an order of unknown outcome, as they arrived: booked when the order settles.
    struct AwaitingFate {
        PendingSignal signal;
        Action action;
    };
    std::map<long long, AwaitingFate> awaiting_fate_;
    std::atomic<long long> received_{0};
    std::atomic<long long> executed_{0};
    std::atomic<long long> failed_{0};
};

}  // namespace tandrel::signals
