#include "signals/failure_handling.h"

#include "model/order_outcome.h"
#include "signals/action_map.h"

namespace tandrel::signals {

FailureHandling failure_handling(const SignalExecutionResult& result) {
    switch (result.failure) {
        case model::OrderFailure::rejected: return FailureHandling::rejected;
        case model::OrderFailure::outcome_unknown: return FailureHandling::outcome_unknown;
        case model::OrderFailure::invalid_request: return FailureHandling::permanent;
        case model::OrderFailure::not_connected:
        case model::OrderFailure::temporary: return FailureHandling::send_again;
        case model::OrderFailure::none: break;
    }
    const std::string text = result.failure_reason.value_or("");
    if (model::is_order_outcome_unknown(text)) return FailureHandling::outcome_unknown;
    if (is_permanent_failure(text)) return FailureHandling::permanent;
    return FailureHandling::send_again;
}

}  // namespace tandrel::signals
