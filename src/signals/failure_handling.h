#pragma once
// What the intake does with a failed execution, decided from the failure kind the adapter set
// (model::OrderFailure). A failure without a kind (the engine's own refusals: no position, no
// capital, ...; or an adapter that names none) is judged by its text as before.
#include "signals/execution_result.h"

namespace tandrel::signals {

enum class FailureHandling {
    send_again,      // nothing reached the broker, or it did not take the order: the next poll tries again
    outcome_unknown, // the order may have reached the broker: kept, never sent again, resolved later
    rejected,        // the broker refused it for good: reported once, marked, never sent again
    permanent,       // the engine's own permanent refusal: cached locally, not marked
};

FailureHandling failure_handling(const SignalExecutionResult& result);

// Whether the failure kind was set by the adapter (its reports are not repeated at every retry).
inline bool failure_is_typed(const SignalExecutionResult& result) {
    return result.failure != model::OrderFailure::none;
}

}  // namespace tandrel::signals
