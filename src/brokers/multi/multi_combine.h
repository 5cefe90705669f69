#pragma once
// One combined execution from the executions of each broker: the filled quantity over the
// brokers that succeeded at their quantity-weighted average price, one part per broker that was
// sent an order (with its failure kind and text), and the combined failure kind: none when any
// broker succeeded, else the gravest of the failed parts (an unknown outcome on one broker
// makes the whole unknown).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "model/trading_types.h"

namespace tandrel::brokers::multi {

// Broker name -> its execution, in the order the results were collected.
using BrokerExecutions = std::vector<std::pair<std::string, model::TradeExecution>>;

// No executions: REJECTED "No hay ejecuciones" (invalid_request: nothing was sent). Logs
// "[MULTI-BROKER] [INFO] Resultado: ..." when log is given.
model::TradeExecution combine_executions(const BrokerExecutions& executions,
                                         const std::shared_ptr<spdlog::logger>& log = nullptr);

// The failure kind of one broker's part: its own, or for a failed execution that names none,
// outcome_unknown when its text says so and rejected otherwise.
model::OrderFailure part_failure(const model::TradeExecution& execution);

// A REJECTED execution built by the manager: no order id, no fill price, nothing filled, now.
model::TradeExecution rejected_execution(std::string message, model::OrderFailure failure);

}  // namespace tandrel::brokers::multi
