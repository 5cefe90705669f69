#include "brokers/ibkr/ibkr_orders.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "brokers/ibkr/connection_tasks.h"
#include "brokers/ibkr/ibkr_account.h"
#include "brokers/ibkr/ibkr_connection.h"
#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/routed_clients.h"
#include "brokers/ibkr/settlement_board.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

// A dedicated client's task: the order's own wait (30 s) plus the contract's details, the cancel
// of a partly filled remainder and the refresh after the fill fit inside, so a slow fill is
// answered by the task itself rather than cut off as "outcome unknown".
constexpr platform::Duration kTradeTimeout = 60s;
constexpr platform::Duration kCloseTimeout = 60s;

using platform::upper;

// A dedicated client that gave up on a task: it may have sent the order when it had begun it.
model::OrderFailure failure_of_timeout(const ClientTimeoutError& e) {
    return e.started() ? model::OrderFailure::outcome_unknown : model::OrderFailure::temporary;
}

model::OrderFailure failure_of_validation(const std::string& message) {
    return message == "Not connected to IBKR" ? model::OrderFailure::not_connected
                                              : model::OrderFailure::invalid_request;
}

}  // namespace

IbkrOrders::IbkrOrders(IbkrConnection& connection, const RoutedClients& clients, IbkrAccount& account,
                       SettlementBoard& board)
    : log_(platform::get_logger("ibkr_adapter")),
      connection_(connection),
      clients_(clients),
      account_(account),
      board_(board) {}

model::OrderValidation IbkrOrders::validate_order(const model::TradeSignal& signal) const {
    if (signal.symbol.empty()) return {false, "Symbol required"};
    if (!(signal.quantity > 0)) return {false, "Quantity must be positive"};
    if (!connection_.is_connected()) return {false, "Not connected to IBKR"};
    return {true, "OK"};
}

model::TradeExecution IbkrOrders::execute_trade(const model::TradeSignal& signal) {
    return execute_trade_ref(signal, {});
}

model::TradeExecution IbkrOrders::execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref) {
    try {
        const auto validation = validate_order(signal);
        if (!validation.valid) return failed_execution(validation.message, failure_of_validation(validation.message));
        board_.track(broker_ref);

        const std::string action(model::to_text(signal.action));
        if (connection_.config().use_dedicated_clients) {
            const ClientType role = order_role(signal.action);
            if (auto client = clients_.usable_client(role)) {
                log_->info("[IBKR]  Usando cliente {} para {} {}", to_text(role), action, signal.symbol);
                try {
                    const std::string account = connection_.account_id();
                    OrderRunOutcome outcome = client->execute<OrderRunOutcome>(
                        [signal, account, broker_ref](tws::Connection& c) {
                            return order_run(c, signal, account, broker_ref);
                        },
                        kTradeTimeout,
                        fmt::format("orden {} {} {}", action, model::quantity_text(signal.quantity), signal.symbol),
                        [](const OrderRunOutcome& o) { return describe_execution(o.execution); });
                    if (outcome.refreshed) account_.install_cache(std::move(*outcome.refreshed));
                    return outcome.execution;
                } catch (const ClientTimeoutError& e) {
                    // The order may still go out on that client: sending it again elsewhere
                    // could buy or sell twice.
                    log_->error("[IBKR] Error en cliente especializado: {}, no se reenvia la orden por otra via",
                                e.what());
                    return failed_execution(fmt::format("Execution error: {}", e.what()), failure_of_timeout(e));
                } catch (const std::exception& e) {
                    log_->warn("[IBKR] Error en cliente especializado: {}, usando principal", e.what());
                }
            }
        }
        log_->info("[IBKR]  Usando cliente principal para {} {}", action, signal.symbol);
        return run_on_main(signal, broker_ref);
    } catch (const std::exception& e) {
        log_->error("Error ejecutando trade: {}", e.what());
        return failed_execution(fmt::format("Execution error: {}", e.what()), model::OrderFailure::temporary);
    }
}

model::TradeExecution IbkrOrders::run_on_main(const model::TradeSignal& signal, const std::string& broker_ref) {
    const std::string account = connection_.account_id();
    OrderRunOutcome outcome;
    {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        outcome = order_run(main.connection(), signal, account, broker_ref);
        main.note_state();
    }
    if (outcome.refreshed) account_.install_cache(std::move(*outcome.refreshed));
    return outcome.execution;
}

model::OrderResult IbkrOrders::place_order(const std::string& symbol, const std::string& action, double quantity,
                                            const std::string& order_type, std::optional<double> limit_price,
                                            const model::PlaceOrderExtras& extras) {
    return place_order_ref(symbol, action, quantity, order_type, limit_price, extras, {});
}

model::OrderResult IbkrOrders::place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                               const std::string& order_type, std::optional<double> limit_price,
                                               const model::PlaceOrderExtras& extras, const std::string& broker_ref) {
    try {
        model::TradeSignal signal;
        signal.symbol = symbol;
        signal.action = upper(action) == "BUY" ? model::OrderAction::BUY : model::OrderAction::SELL;
        signal.quantity = quantity;
        const bool limit = upper(order_type) == "LIMIT" && limit_price && *limit_price != 0.0;
        signal.order_type = limit ? model::OrderType::LIMIT : model::OrderType::MARKET;
        if (limit) signal.limit_price = limit_price;
        signal.reference_price = extras.current_price;

        const model::TradeExecution e = execute_trade_ref(signal, broker_ref);
        model::OrderResult r;
        r.success = e.success;
        r.fill_price = e.fill_price.value_or(0.0);
        r.filled_quantity = e.filled_quantity != 0.0 ? e.filled_quantity : (e.success ? quantity : 0.0);
        r.message = e.message;
        r.error = e.success ? model::Field<std::string>(std::nullopt) : model::Field<std::string>(e.message);
        r.commission = 0.0;
        r.order_id = e.order_id;
        r.status = std::string(model::to_text(e.status));
        r.failure = e.failure;
        return r;
    } catch (const std::exception& ex) {
        log_->error("Error en place_order: {}", ex.what());
        model::OrderResult r;
        r.success = false;
        r.fill_price = 0.0;
        r.filled_quantity = 0.0;
        r.commission = 0.0;
        r.error = std::string(ex.what());
        r.failure = model::OrderFailure::temporary;
        return r;
    }
}

model::TradeExecution IbkrOrders::close_position(const std::string& symbol, std::optional<double> quantity) {
    return close(symbol, CloseRequest{quantity, std::nullopt, {}});
}

model::TradeExecution IbkrOrders::close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                                     const std::string& broker_ref) {
    return close(symbol, CloseRequest{quantity, std::nullopt, broker_ref});
}

model::TradeExecution IbkrOrders::close_position_partial_ref(const std::string& symbol, double fraction,
                                                             const std::string& broker_ref) {
    if (!(fraction > 0.0 && fraction <= 1.0)) {
        return failed_execution(fmt::format("Invalid fraction {} for {}", fraction, symbol),
                                model::OrderFailure::invalid_request);
    }
    return close(symbol, CloseRequest{std::nullopt, fraction, broker_ref});
}

model::TradeExecution IbkrOrders::close(const std::string& symbol, const CloseRequest& request) {
    try {
        const std::string account = connection_.account_id();
        if (!request.broker_ref.empty() && !connection_.is_connected()) {
            return failed_execution("Not connected to IBKR", model::OrderFailure::not_connected);
        }
        for (ClientType role : kCloseRoles) {
            auto client = clients_.usable_client(role);
            if (!client) continue;
            log_->info("[CLOSE] Usando cliente {} para cerrar {}", to_text(role), symbol);
            try {
                board_.track(request.broker_ref);
                OrderRunOutcome outcome = client->execute<OrderRunOutcome>(
                    [symbol, account, request](tws::Connection& c) { return thread_close(c, symbol, account, request); },
                    kCloseTimeout, fmt::format("cierre {}", symbol),
                    [](const OrderRunOutcome& o) { return describe_execution(o.execution); });
                if (outcome.refreshed) account_.install_cache(std::move(*outcome.refreshed));
                return outcome.execution;
            } catch (const ClientTimeoutError& e) {
                log_->error("[CLOSE] Error con cliente {}: {} -- no se reenvia el cierre por otra via", to_text(role),
                            e.what());
                return failed_execution(fmt::format("Error closing position: {}", e.what()), failure_of_timeout(e));
            } catch (const std::exception& e) {
                log_->warn("[CLOSE] Error con cliente {}: {}", to_text(role), e.what());
            }
        }
        log_->info("[CLOSE] Sin clientes especializados, usando fallback para {}", symbol);
        std::optional<tws::Position> found;
        bool main_up = false;
        {
            MainConnection& main = connection_.main();
            auto lock = main.lock();
            tws::Connection& ib = main.connection();
            if (ib.is_connected()) ib.pump(platform::Duration::zero());
            main.note_state();
            main_up = ib.is_connected();
            for (const auto& p : ib.positions()) {
                if (p.account == account && p.position != 0.0 && is_stock_of(p.contract, symbol)) {
                    found = p;
                    break;
                }
            }
        }
        // Positions kept from a connection that is gone say nothing about what is held now.
        if (!main_up) return failed_execution("Not connected to IBKR", model::OrderFailure::not_connected);
        if (!found) {
            log_->info("[CLOSE] {} ya está cerrado (no encontrado en positions)", symbol);
            return already_closed(symbol);
        }
        model::TradeSignal signal;
        signal.symbol = symbol;
        signal.action = found->position > 0 ? model::OrderAction::SELL : model::OrderAction::BUY;
        signal.quantity = close_quantity_for(request, found->position);
        signal.order_type = model::OrderType::MARKET;
        if (!(signal.quantity > 0.0)) {
            return failed_execution(fmt::format("Nothing to close for {}", symbol), model::OrderFailure::invalid_request);
        }
        return execute_trade_ref(signal, request.broker_ref);
    } catch (const std::exception& e) {
        log_->error("Error cerrando posicion: {}", e.what());
        return failed_execution(fmt::format("Error closing position: {}", e.what()), model::OrderFailure::temporary);
    }
}

}  // namespace tandrel::brokers::ibkr
