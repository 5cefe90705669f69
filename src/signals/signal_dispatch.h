#pragma once
// The dispatch of one executed signal: the checks every order needs first (a symbol, usable
// sizing inputs, a readable capital), then the opening or the closing part by internal action.
// Holds no state of its own.
#include <memory>

#include <spdlog/logger.h>

#include "signals/action_map.h"
#include "signals/execution_result.h"
#include "signals/pending_signal.h"
#include "signals/position_closing.h"
#include "signals/position_opening.h"

namespace tandrel::signals {

class SignalDispatch {
public:
    SignalDispatch(PositionOpening& opening, PositionClosing& closing);

    // Never throws: an error becomes a failed result.
    SignalExecutionResult execute(const PendingSignal& signal, Action action);

private:
    PositionOpening& opening_;
    PositionClosing& closing_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::signals
