#pragma once
// The execution report sent to the server after every executed signal (one per attempt), and
// the broker-type tag that tells the server which broker kind executed.
#include <optional>
#include <string>

#include "server/poller_requests.h"
#include "signals/execution_result.h"

namespace tandrel::model {
class BrokerAdapter;
}

namespace tandrel::signals {

// The report of one execution attempt, as /api/report_execution takes it.
server::ExecutionReport execution_report(const std::string& token, long long signal_id,
                                         const SignalExecutionResult& result, const std::string& broker_type,
                                         const std::string& timestamp_iso);

// "MULTI:<BROKER>" for the multi-broker adapter (the execution broker, else the first connected
// of ibkr, mt5, else IBKR); "IBKR" or "MT5" for a single adapter; "IBKR" for anything else or on
// an error while deciding.
std::string broker_type_tag(model::BrokerAdapter& adapter,
                            const std::optional<std::string>& execution_broker = std::nullopt);

}  // namespace tandrel::signals
