#pragma once
// What the journal's executed orders of one signal mean for the engine, when the signal is booked
// from the journal rather than from the call that placed its orders (a late settlement, the
// start-up reconciliation, a restart): the execution to report, and the local tally, moved the
// way the opening and closing parts move it after an immediate fill.
#include <string>
#include <vector>

#include "journal/journal_index.h"
#include "signals/action_map.h"
#include "signals/execution_result.h"
#include "signals/pending_signal.h"
#include "signals/position_book.h"

namespace tandrel::signals {

// The action a result of this internal action names in its report.
std::string result_action(Action action, const std::string& raw_action);

// The execution the journal holds for a signal: the last executed order's fill.
SignalExecutionResult journalled_result(const PendingSignal& signal, Action action,
                                        const std::vector<journal::InstructionState>& orders);

// The tally after the signal's executed orders: an opening adds its fill (a reversal's opening
// replaces the tally), a short sets it, a full close clears it, a partial close takes its fill off
// a tally of the same side and never crosses zero. Other actions leave it.
void book_journalled_fills(PositionBook& book, Action action, const std::vector<journal::InstructionState>& orders);

// The order as far as its parts filled after the signal's report (a broker whose fate was not
// known then): what the report left out, for the tally.
journal::InstructionState fills_after_report(const journal::InstructionState& order);

// The signal's action as journalled with its orders; for records without one, what their side
// says (BUY: an opening long, else a close).
Action journalled_action(const journal::InstructionState& order);

}  // namespace tandrel::signals
