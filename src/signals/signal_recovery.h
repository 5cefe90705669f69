#pragma once
// The start-up recovery: opening signals executed before a restart but never marked are found
// by comparing the server's active opening signals with what the broker holds, and are marked
// and added to the intake's ProcessedSignals (owned by SignalIntake). A signal whose orders the
// journal of instructions still has to settle (an execution not reported yet, an order of unknown
// outcome) is left to the intake, which books it from the journal; one the journal, keeping
// orders, has no execution of was never executed here and is left to run, whatever the broker
// holds (an increase finds its position held already). Holds no state of its own.
#include <memory>

#include <spdlog/logger.h>

#include "journal/instruction_journal.h"
#include "model/broker_adapter.h"
#include "signals/poller_reporting.h"
#include "signals/processed_signals.h"

namespace tandrel::signals {

class SignalRecovery {
public:
    SignalRecovery(model::BrokerAdapter& broker, PollerReporting& reporting, ProcessedSignals& processed,
                   const journal::InstructionJournal& journal);

    void recover();

private:
    model::BrokerAdapter& broker_;
    PollerReporting& reporting_;
    ProcessedSignals& processed_;
    const journal::InstructionJournal& journal_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::signals
