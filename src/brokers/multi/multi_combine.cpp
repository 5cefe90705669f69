/*
 * Merges the executions of several brokers into one result and builds the rejected executions used
 * when a broker gives none. combine_executions passes over the parts once, classifying each
 * through part_failure and collecting totals, names and failure texts, then derives the price,
 * message and status from those. One success is enough for the whole to count as filled, so
 * callers that need to know about failed brokers must look at fills_by_broker.
 */
#include "brokers/multi/multi_combine.h"

#include "brokers/multi/multi_broker_settings.h"
#include "model/order_outcome.h"
#include "platform/pyformat.h"

namespace tandrel::brokers::multi {

model::TradeExecution rejected_execution(std::string message, model::OrderFailure failure) {
    model::TradeExecution execution;
    execution.success = false;
    execution.filled_quantity = 0.0;
    execution.status = model::OrderStatus::REJECTED;
    execution.message = std::move(message);
    execution.timestamp = platform::clock().now_utc();
    execution.failure = failure;
    return execution;
}

model::OrderFailure part_failure(const model::TradeExecution& execution) {
    // Success is tested first, so a successful part counts as none even if its failure field holds
    // something else. The message text is consulted only as a last resort.
    if (execution.success) return model::OrderFailure::none;
    if (execution.failure != model::OrderFailure::none) return execution.failure;
    return model::is_order_outcome_unknown(execution.message) ? model::OrderFailure::outcome_unknown
                                                              : model::OrderFailure::rejected;
}

model::TradeExecution combine_executions(const BrokerExecutions& executions,
                                         const std::shared_ptr<spdlog::logger>& log) {
    if (executions.empty()) return rejected_execution("No hay ejecuciones", model::OrderFailure::invalid_request);

    std::vector<std::string> ok_brokers;
    std::vector<std::string> failed_brokers;
    std::vector<std::string> failure_messages;
    std::vector<model::BrokerFill> fills;
    double total_quantity = 0.0;
    double weighted = 0.0;
    model::OrderFailure failure = model::OrderFailure::none;
    for (const auto& [broker, execution] : executions) {
        model::BrokerFill fill;
        fill.broker = broker;
        fill.fill_price = execution.fill_price;
        fill.quantity = execution.filled_quantity;
        fill.success = execution.success;
        fill.failure = part_failure(execution);
        fill.message = execution.message;
        // The part is copied in, not moved, because fill.failure is read again below.
        fills.push_back(fill);
        if (execution.success) {
            ok_brokers.push_back(broker);
            total_quantity += execution.filled_quantity;
            // Prices are weighted by quantity: 10 at 100 and 30 at 102 add up to 4060, and 4060 /
            // 40 gives an average of 101.5.
            if (execution.fill_price) weighted += *execution.fill_price * execution.filled_quantity;
        } else {
            failed_brokers.push_back(broker);
            failure_messages.push_back(execution.message);
            failure = model::graver_failure(failure, fill.failure);
        }
    }
    std::optional<double> average;
    // With nothing filled the average stays unset, which also avoids a division by zero. The log
    // line shows 0.00 in that case, while the result carries no price.
    if (total_quantity > 0) average = weighted / total_quantity;

    std::string message;
    if (!ok_brokers.empty() && !failed_brokers.empty()) {
        message = "Parcial: OK en " + names_text(ok_brokers) + ", FAIL en " + names_text(failed_brokers);
    } else if (!ok_brokers.empty()) {
        message = "OK en " + names_text(ok_brokers);
    } else {
        // When all fail, the list holds the brokers' failure texts, not their names.
        message = "FAIL en todos: " + names_text(failure_messages);
    }
    if (log) {
        log->info("[MULTI-BROKER] [INFO] Resultado: {} acciones @ ${}", model::quantity_text(total_quantity),
                  platform::pyfmt(average.value_or(0.0), ".2f"));
    }

    model::TradeExecution combined;
    combined.success = !ok_brokers.empty();
    // The id carries the counts of successes and failures: two brokers filled and one failed gives
    // "MULTI_2_1".
    combined.order_id = "MULTI_" + std::to_string(ok_brokers.size()) + "_" + std::to_string(failed_brokers.size());
    combined.fill_price = average;
    combined.filled_quantity = total_quantity;
    combined.status = combined.success ? model::OrderStatus::FILLED : model::OrderStatus::REJECTED;
    combined.message = std::move(message);
    combined.timestamp = platform::clock().now_utc();
    combined.failure = combined.success ? model::OrderFailure::none : failure;
    // The name and fill lists are moved out here, so they must not be read after this point;
    // success and the id are taken from them above.
    combined.success_brokers = std::move(ok_brokers);
    combined.fills_by_broker = std::move(fills);
    return combined;
}

}  // namespace tandrel::brokers::multi
