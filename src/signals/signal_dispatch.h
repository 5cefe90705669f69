#pragma once
// The dispatch of one executed signal: the checks every order needs first (a symbol, usable
// sizing inputs, a readable capital), then the opening or the closing part by internal action.
// From the first liquidation wave to the close, openings are refused for good (an opening then
// would be closed at once or stay open overnight); closes go on. Holds no state of its own.
#include <memory>

#include <spdlog/logger.h>

#include "model/opening_window.h"
#include "signals/action_map.h"
#include "signals/execution_result.h"
#include "signals/pending_signal.h"
#include "signals/position_closing.h"
#include "signals/position_opening.h"

namespace tandrel::signals {

class SignalDispatch {
public:
    // opening_window: null never blocks openings.
    SignalDispatch(PositionOpening& opening, PositionClosing& closing,
                   std::shared_ptr<const model::OpeningWindow> opening_window = nullptr);

    // Never throws: an error becomes a failed result.
    SignalExecutionResult execute(const PendingSignal& signal, Action action);

private:
    bool openings_blocked_now() const;

    PositionOpening& opening_;
    PositionClosing& closing_;
    std::shared_ptr<const model::OpeningWindow> opening_window_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::signals
