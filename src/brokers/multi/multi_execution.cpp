// One order on every connected broker at once: each broker's quantity (from its own capital,
// or its share of the total), the per-broker price gate, one worker per broker, the combined
// result. Nothing is ever sent twice: each broker gets at most one order per execution.
#include <exception>

#include "brokers/multi/multi_broker_manager.h"
#include "brokers/multi/multi_combine.h"
#include "model/order_outcome.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::brokers::multi {
namespace {

// Turns one signal into per-broker orders in stages: work out a quantity for the connected
// brokers, start a worker for each positive quantity, collect the outcomes and fold them into a
// single execution. The signal calls and the place_order calls all end in the execute_trade
// overload that takes an ExecutionSizing; execute_in_specific_broker alone goes straight to one
// adapter. Sizing finishes before the first worker starts, so a failure while reading prices or
// accounts happens before an order has gone out. Of the rejections built here, not_connected means
// nothing was sent and outcome_unknown means an order might be at the broker.
constexpr const char* kSeparator = "[MULTI-BROKER] ===============================================";

// One broker's execution; never raises. Runs on a worker and owns what it uses.
model::TradeExecution execute_in_broker(const std::shared_ptr<spdlog::logger>& log, const std::string& broker_name,
                                        const std::shared_ptr<model::BrokerAdapter>& adapter,
                                        const model::TradeSignal& signal, const std::string& broker_ref) {
    // The loop that starts the workers passes on whatever get_broker_adapter returned. A null
    // adapter becomes a rejection here, so the broker still shows up in the combined result.
    if (!adapter) {
        return rejected_execution("Broker " + broker_name + " no disponible", model::OrderFailure::not_connected);
    }
    log->info("[MULTI-BROKER] [EXEC] Ejecutando en {}: {} {} {}", broker_name, model::to_text(signal.action),
              model::quantity_text(signal.quantity), signal.symbol);
    try {
        // The reference travels only when the caller gave one and the adapter offers
        // ReferencedOrders; otherwise the plain execute_trade below places the order without it.
        // The two calls are alternatives: the return inside the inner branch is what keeps the
        // second from placing the same order again.
        if (!broker_ref.empty()) {
            if (auto* referenced = model::capability<model::ReferencedOrders>(*adapter)) {
                return referenced->execute_trade_ref(signal, broker_ref);
            }
        }
        return adapter->execute_trade(signal);
    } catch (const std::exception& e) {
        // The order may have left before the error: its outcome is not known.
        return rejected_execution("Error ejecutando en " + broker_name + ": " + e.what(),
                                  model::OrderFailure::outcome_unknown);
    }
}

// Builds the order field by field instead of copying the signal, so a field not listed here keeps
// its default. A field added to TradeSignal that brokers need must be added here too. The quantity
// is this broker's own, not the one in the signal.
model::TradeSignal broker_signal(const model::TradeSignal& signal, double quantity, const ExecutionSizing& sizing) {
    model::TradeSignal order;
    order.symbol = signal.symbol;
    order.action = signal.action;
    order.order_type = signal.order_type;
    order.limit_price = signal.limit_price;
    order.stop_price = signal.stop_price;
    order.quantity = quantity;
    // The current price wins over the reference price, and with neither above zero the field is
    // left as constructed. With current 101.5 and reference 100 the order carries 101.5; with
    // current 0 and reference 100 it carries 100.
    if (sizing.current_price > 0) {
        order.reference_price = sizing.current_price;
    } else if (sizing.reference_price > 0) {
        order.reference_price = sizing.reference_price;
    }
    return order;
}

}  // namespace

// Only the combined execution is handed back and the vetoes are dropped; a caller who must know
// which brokers were vetoed needs the overload with sizing, or place_order.
model::TradeExecution MultiBrokerManager::execute_trade(const model::TradeSignal& signal) {
    return execute_trade(signal, ExecutionSizing{}).execution;
}

model::TradeExecution MultiBrokerManager::execute_trade_ref(const model::TradeSignal& signal,
                                                            const std::string& broker_ref) {
    return execute_trade(signal, ExecutionSizing{}, broker_ref).execution;
}

MultiExecution MultiBrokerManager::execute_trade(const model::TradeSignal& signal, const ExecutionSizing& sizing,
                                                 const std::string& broker_ref) {
    MultiExecution result;
    if (!is_connected()) {
        result.execution = rejected_execution("No hay brokers conectados", model::OrderFailure::not_connected);
        return result;
    }
    // Both sizing modes work from this one list of names, so a broker that connects later in the
    // call takes no part in it.
    const std::vector<std::string> connected = get_connected_brokers();
    const std::string action{model::to_text(signal.action)};
    log_->info(kSeparator);
    log_->info("[MULTI-BROKER] [INFO] Ejecutando {} {}", action, signal.symbol);

    std::vector<std::pair<std::string, double>> quantities;
    // Independent sizing needs both the percentage and a price to divide by; if either is zero the
    // order falls to the proportional branch. capital_pct is a fraction, so 0.02 is logged as
    // 2.0000%. In this mode signal.quantity plays no part in the sizing.
    if (sizing.capital_pct > 0 && sizing.current_price > 0) {
        log_->info("[MULTI-BROKER] [INFO] Modo CAPITAL INDEPENDIENTE | capital_pct={} | precio=${}",
                   platform::pyfmt(sizing.capital_pct, ".4%"), platform::pyfmt(sizing.current_price, ".2f"));
        for (const auto& name : connected) {
            try {
                auto adapter = get_broker_adapter(name);
                // The connection may have dropped since the list was taken. A broker skipped here
                // gets no order and leaves no entry in the result.
                if (!adapter || !adapter->is_connected()) continue;
                // The price gate runs only when there is a reference to compare with, and before
                // the account is read, so a vetoed broker is not sized at all.
                if (sizing.reference_price > 0) {
                    // The price is optional. When none arrives, the verdict falls to the last
                    // branch below and the broker is still sized; a missing price does not block
                    // the order.
                    const auto price = price_with_timeout(adapter, signal.symbol, name, options_.price_timeout);
                    const PriceCheck check = check_broker_price(signal.action, price, sizing.reference_price);
                    const std::string broker_price = price ? platform::pyfmt(*price, ".2f") : "";
                    const std::string reference = platform::pyfmt(sizing.reference_price, ".2f");
                    if (check.verdict == PriceVerdict::vetoed) {
                        log_->warn(
                            "[MULTI-BROKER] 🚫 {} VETADO en {}: su precio ${} se desvia {} de la referencia del Master "
                            "${} EN CONTRA del {} (limite {}). Feed sospechoso — NO se ejecuta en este broker. "
                            "Familia DDOG 03.08.2026 / OKTA 20.07.2026",
                            platform::upper(name), signal.symbol, broker_price, platform::pyfmt(check.deviation, ".2%"),
                            reference, action, platform::pyfmt(MAX_BROKER_DEVIATION_PCT, ".2%"));
                        // Dereferencing price relies on check_broker_price giving the vetoed
                        // verdict only when there was a price to compare. The veto is recorded
                        // apart from the executions, so it reaches the caller through
                        // result.vetoes and not as a broker error.
                        result.vetoes.push_back({name, signal.symbol, *price, sizing.reference_price, check.deviation});
                        continue;
                    }
                    if (check.verdict == PriceVerdict::in_favour) {
                        log_->info("[MULTI-BROKER] ✓ {}: precio ${} ({} vs Master ${}) — desviacion A FAVOR del {}, se "
                                   "ejecuta y se aprovecha",
                                   name, broker_price, platform::pyfmt(check.signed_deviation, "+.3%"), reference, action);
                    } else if (check.verdict == PriceVerdict::within_range) {
                        log_->info("[MULTI-BROKER] ✓ {}: precio ${} ({} vs Master ${}) — dentro de rango", name,
                                   broker_price, platform::pyfmt(check.signed_deviation, "+.3%"), reference);
                    } else {
                        log_->info("[MULTI-BROKER] {}: sin precio para verificar desvio — se ejecuta igual (no se veta "
                                   "por no poder mirar)",
                                   name);
                    }
                }
                const auto account = adapter->get_account_info();
                // Without account data there is no capital to size from, so the broker is left out
                // instead of being given a guessed quantity.
                if (!account) continue;
                // The quantity is worked out from the price in sizing, the same for every broker,
                // and not from the price the gate has just fetched.
                const IndependentQuantity sized = independent_quantity(*account, sizing.capital_pct, sizing.current_price);
                log_->info("[MULTI-BROKER] [INFO] {}: capital=${} x {} = ${} → {} acciones", name,
                           platform::pyfmt(sized.capital, ",.0f"), platform::pyfmt(sizing.capital_pct, ".4%"),
                           platform::pyfmt(sized.capital_to_use, ",.0f"), sized.quantity.text());
                quantities.emplace_back(name, sized.quantity.value);
            } catch (const std::exception& e) {
                // The try sits inside the loop, so an error costs only this broker its order and
                // the next ones are still sized.
                log_->error("[MULTI-BROKER] Error obteniendo capital de {}: {}", name, e.what());
            }
        }
    } else {
        // Here signal.quantity is the total for all brokers together, and proportional_split
        // shares it out by capital. The proportion is a fraction, so 0.25 is logged as 25.0%.
        const CapitalProportions proportions = get_capital_proportions();
        log_->info("[MULTI-BROKER] [INFO] Modo PROPORCIONAL | Cantidad total: {} | Capital total: ${}",
                   model::quantity_text(signal.quantity), platform::pyfmt(proportions.total, ",.2f"));
        for (const auto& share : proportional_split(signal.quantity, connected, proportions)) {
            log_->info("[MULTI-BROKER] [INFO] {}: {} acciones ({}%) | Capital: ${}", share.broker,
                       model::quantity_text(share.quantity), platform::pyfmt(share.proportion * 100.0, ".1f"),
                       platform::pyfmt(share.capital, ",.2f"));
            quantities.emplace_back(share.broker, share.quantity);
        }
    }
    log_->info(kSeparator);

    WorkerGroup<model::TradeExecution> workers;
    std::vector<std::string> started;
    for (const auto& [name, quantity] : quantities) {
        // Written as a negated comparison so that NaN is skipped along with zero and negative
        // quantities; a plain quantity <= 0 would let NaN through.
        if (!(quantity > 0)) {
            log_->warn("[MULTI-BROKER] [WARN] {}: Cantidad=0, omitiendo", name);
            continue;
        }
        auto adapter = get_broker_adapter(name);
        // started must grow in step with workers.start: outcome.index is later used to look up the
        // name in it. Skipped brokers are in neither, so with quantities 10, 0 and 5 the third
        // broker has index 1.
        started.push_back(name);
        // The lambda captures copies of the name, the order and the reference, and shares
        // ownership of the logger and the adapter. A worker that outlasts the timeout therefore
        // holds no reference to this call's locals.
        workers.start([log = log_, name = name, adapter, order = broker_signal(signal, quantity, sizing),
                       broker_ref] { return execute_in_broker(log, name, adapter, order, broker_ref); });
    }

    BrokerExecutions executions;
    // A broker's outcome is one of three: a value, a timeout (which also covers a requested stop,
    // as the text below shows), or an error. The last two carry no value and are reported as
    // outcome_unknown.
    for (auto& outcome : workers.collect(clock(), options_.execution_timeout, abandoned_, options_.stop)) {
        const std::string& name = started[outcome.index];
        if (outcome.value) {
            const model::TradeExecution& execution = *outcome.value;
            if (execution.success) {
                log_->info("[MULTI-BROKER] [OK] {}: {} {} @ ${}", name, signal.symbol,
                           model::quantity_text(execution.filled_quantity),
                           platform::pyfmt(execution.fill_price.value_or(0.0), ".2f"));
            } else {
                log_->error("[MULTI-BROKER] [ERROR] {}: {}", name, execution.message);
            }
            // The move comes last because execution refers to the same object and the logging
            // above still reads it.
            executions.emplace_back(name, std::move(*outcome.value));
            continue;
        }
        // No result: the order may be at the broker; it is never sent again from here.
        const std::string error =
            outcome.timed_out
                ? (options_.stop.stop_requested()
                       ? "cierre pedido antes del resultado, "
                       : "sin resultado en " + std::to_string(options_.execution_timeout.count() / 1000) + "s, ") +
                      std::string(model::kOrderOutcomeUnknownText)
                : outcome.error.value_or("error desconocido");
        log_->error("[MULTI-BROKER] Error en {}: {}", name, error);
        executions.emplace_back(name, rejected_execution("Error: " + error, model::OrderFailure::outcome_unknown));
    }
    result.execution = combine_executions(executions, log_);
    return result;
}

// Shared body of place_order and place_order_ref: it turns loose text and optional values into a
// signal and a sizing, runs the same path as execute_trade, then copies the combined execution
// into an OrderResult.
model::OrderResult MultiBrokerManager::place(const std::string& symbol, const std::string& action, double quantity,
                                             const std::string& order_type, std::optional<double> limit_price,
                                             const model::PlaceOrderExtras& extras, const std::string& broker_ref) {
    model::TradeSignal signal;
    signal.symbol = symbol;
    signal.action = platform::upper(action) == "BUY" ? model::OrderAction::BUY : model::OrderAction::SELL;
    signal.quantity = quantity;
    signal.order_type = platform::upper(order_type) == "MARKET" ? model::OrderType::MARKET : model::OrderType::LIMIT;
    signal.limit_price = limit_price;
    // Missing prices become 0.0, which the tests for values above zero read as not given. Without
    // current_price the quantity is split in proportion to capital; without reference_price the
    // gate is not run.
    const ExecutionSizing sizing{extras.capital_pct, extras.current_price.value_or(0.0),
                                 extras.reference_price.value_or(0.0)};
    MultiExecution run = execute_trade(signal, sizing, broker_ref);
    const model::TradeExecution& execution = run.execution;

    model::OrderResult result;
    result.success = execution.success;
    result.fill_price = execution.fill_price;
    result.filled_quantity = execution.filled_quantity;
    result.fills_by_broker = execution.fills_by_broker;
    // Moving the vetoes leaves execution usable, because it refers to a different member of run.
    result.vetoed_brokers = std::move(run.vetoes);
    result.order_id = execution.order_id.value_or("");
    result.message = execution.message;
    result.status = std::string(model::to_text(execution.status));
    result.brokers_executed = execution.success_brokers;
    result.failure = execution.failure;
    return result;
}

model::OrderResult MultiBrokerManager::place_order(const std::string& symbol, const std::string& action,
                                                   double quantity, const std::string& order_type,
                                                   std::optional<double> limit_price,
                                                   const model::PlaceOrderExtras& extras) {
    // The empty reference makes the workers use the adapters' plain execute_trade.
    return place(symbol, action, quantity, order_type, limit_price, extras, {});
}

model::OrderResult MultiBrokerManager::place_order_ref(const std::string& symbol, const std::string& action,
                                                       double quantity, const std::string& order_type,
                                                       std::optional<double> limit_price,
                                                       const model::PlaceOrderExtras& extras,
                                                       const std::string& broker_ref) {
    return place(symbol, action, quantity, order_type, limit_price, extras, broker_ref);
}

// Runs in the caller's thread with the signal unchanged: no sizing, price gate, worker or
// execution timeout applies, so the call lasts as long as the adapter takes.
model::TradeExecution MultiBrokerManager::execute_in_specific_broker(const std::string& broker_name,
                                                                     const model::TradeSignal& signal) {
    auto adapter = get_broker_adapter(broker_name);
    if (!adapter || !reports_connected(broker_name, *adapter)) {
        return rejected_execution("Broker " + broker_name + " no disponible", model::OrderFailure::not_connected);
    }
    try {
        return adapter->execute_trade(signal);
    } catch (const std::exception& e) {
        // The exception may have come after the order left, so the failure is outcome_unknown and
        // not a sign that retrying is harmless.
        return rejected_execution("Error ejecutando en " + broker_name + ": " + e.what(),
                                  model::OrderFailure::outcome_unknown);
    }
}

}  // namespace tandrel::brokers::multi
