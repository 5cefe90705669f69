#include "signals/signal_intake.h"

#include <string>
#include <vector>

#include "model/trading_types.h"
#include "platform/log.h"
#include "signals/failure_handling.h"
#include "signals/journalled_fills.h"

namespace tandrel::signals {

namespace {

bool is_invalid(const PendingSignal& signal) {
    return !signal.id || *signal.id == 0 || signal.action_raw.empty();
}

// How an invalid entry is named in the log; an absurdly long action is cut.
std::string invalid_entry_text(const PendingSignal& signal) {
    constexpr std::size_t kShownActionChars = 40;
    std::string action = signal.action_raw.substr(0, kShownActionChars);
    if (signal.action_raw.size() > kShownActionChars) action += "...";
    return "ID=" + signal_id_text(signal.id) + ", action=" + action;
}

// The invalid entries of one poll: counted, the first few kept for the one line that names them.
class InvalidEntries {
public:
    void add(const PendingSignal& signal) {
        if (shown_.size() < kInvalidSignalsShown) shown_.push_back(invalid_entry_text(signal));
        ++count_;
    }
    void log(spdlog::logger& log) const {
        if (count_ == 0) return;
        if (count_ == 1) {
            log.warn("[SKIP] Senal invalida: {}", shown_.front());
            return;
        }
        std::string first;
        for (const std::string& s : shown_) first += (first.empty() ? "" : " | ") + s;
        log.warn("[SKIP] Senales invalidas: {} (primeras: {})", count_, first);
    }

private:
    std::size_t count_ = 0;
    std::vector<std::string> shown_;
};

}  // namespace

SignalIntake::SignalIntake(PollerReporting& reporting, SignalDispatch& dispatch, PositionSync& position_sync,
                           PositionBook& book, OrderRoute& route, IntakeOptions options)
    : reporting_(reporting),
      dispatch_(dispatch),
      position_sync_(position_sync),
      book_(book),
      route_(route),
      options_(std::move(options)),
      log_(platform::get_logger("signal_poller")) {}

void SignalIntake::take_pending(const std::stop_token& stop) {
    const nlohmann::json signals = reporting_.fetch_pending_signals();
    if (signals.empty()) return;
    received_.fetch_add(static_cast<long long>(signals.size()));
    log_->info("[SIGNAL] Recibidas {} senales pendientes", signals.size());
    intake_signals(signals, stop);
}

void SignalIntake::intake_signals(const nlohmann::json& signals, const std::stop_token& stop) {
    InvalidEntries invalid;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (stop.stop_requested()) {
            log_->info("[SIGNAL] Parada solicitada: {} senales de este polling sin procesar", signals.size() - i);
            break;
        }
        const nlohmann::json& raw = signals[i];
        try {
            const PendingSignal signal = parse_pending_signal(raw);
            if (is_invalid(signal)) {
                invalid.add(signal);
                continue;
            }
            if (taken == options_.max_signals_per_poll) {
                log_->warn("[SIGNAL] Limite de {} senales por polling alcanzado: {} entradas quedan para el proximo "
                           "polling",
                           options_.max_signals_per_poll, signals.size() - i);
                break;
            }
            ++taken;
            process_pending(signal);
        } catch (const std::exception& e) {
            log_->error("[ERROR] Excepcion en _process_signal: {}", e.what());
            log_->error("[ERROR] Signal data: {}", raw.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } catch (...) {
            log_->error("[ERROR] Excepcion en _process_signal: error desconocido");
            log_->error("[ERROR] Signal data: {}", raw.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }
    invalid.log(*log_);
}

void SignalIntake::process_signal(const nlohmann::json& raw_signal) { process_pending(parse_pending_signal(raw_signal)); }

void SignalIntake::process_pending(const PendingSignal& signal) {
    const std::string id_str = signal_id_text(signal.id);
    log_->info("[DIAG] Entrando _process_signal: ID={} | {} | {}", id_str, signal.symbol_for_log(), signal.action_raw);
    log_->info("[DIAG] Cache tiene {} IDs: {}", processed_.size(), processed_.first_ids_text());

    if (signal.id && processed_.contains(*signal.id)) {
        log_->info("[SKIP] Senal {} ya procesada (cache local)", id_str);
        return;
    }
    if (is_invalid(signal)) {
        log_->warn("[SKIP] Senal invalida: {}", invalid_entry_text(signal));
        return;
    }
    const Action action = map_action(signal.action_raw);
    switch (action) {
        case Action::market_lateral:
            handle_market_lateral(signal);
            return;
        case Action::shadow_buy:
        case Action::shadow_short:
            handle_shadow(signal);
            return;
        case Action::rs_close_all:
            handle_rs_close_all(signal);
            return;
        default:
            execute_and_book(signal, action);
    }
}

std::shared_ptr<model::RiskSelectorHooks> SignalIntake::risk_selector() const {
    return options_.risk_selector ? options_.risk_selector() : nullptr;
}

bool SignalIntake::held_back_by_orphan_close(const PendingSignal& signal) {
    if (!orphans_ || signal.symbol.empty()) return false;
    const model::OrphanHandbackOutcome outcome = orphans_->hand_back_for_signal(signal.symbol, *signal.id);
    if (outcome == model::OrphanHandbackOutcome::not_orphan) return false;
    orphans_->update_server_contact();
    if (outcome == model::OrphanHandbackOutcome::handed_back) {
        log_->info("[ORPHAN] Simbolo {} era huerfano - devuelto al servidor antes de la senal {}", signal.symbol,
                   *signal.id);
        return false;
    }
    log_->warn("[RETRY] Senal {}: cierre de huerfana de {} sin resultado confirmado - se reintentara en proximo polling",
               *signal.id, signal.symbol);
    return true;
}

void SignalIntake::mark_and_remember(long long signal_id) {
    reporting_.mark_processed(signal_id);
    processed_.remember(signal_id);
}

void SignalIntake::handle_market_lateral(const PendingSignal& signal) {
    const long long signal_id = *signal.id;
    log_->warn("[LATERAL] Mercado sin condiciones optimas (ID:{}) - Bot monitorizando, sin operaciones", signal_id);
    reporting_.notify_market_lateral(signal);
    mark_and_remember(signal_id);
}

void SignalIntake::handle_shadow(const PendingSignal& signal) {
    const long long signal_id = *signal.id;
    const std::string symbol = signal.symbol_for_log();
    try {
        const std::shared_ptr<model::RiskSelectorHooks> selector = risk_selector();
        if (selector) {
            selector->process_shadow_signal(signal.raw);
        } else {
            log_->debug("[SHADOW] {}: RiskSelectorManager no inicializado — señal ignorada", symbol);
        }
    } catch (const std::exception& e) {
        log_->warn("[SHADOW] Error procesando señal shadow {}: {}", symbol, e.what());
    } catch (...) {
        log_->warn("[SHADOW] Error procesando señal shadow {}: error desconocido", symbol);
    }
    mark_and_remember(signal_id);
}

void SignalIntake::handle_rs_close_all(const PendingSignal& signal) {
    const long long signal_id = *signal.id;
    try {
        const std::shared_ptr<model::RiskSelectorHooks> selector = risk_selector();
        if (selector) {
            selector->close_all_positions("user_deactivated");
            log_->info("[RS_CLOSE_ALL] Cierre de posiciones agresivas iniciado");
        } else {
            log_->debug("[RS_CLOSE_ALL] RiskSelectorManager no inicializado — ignorado");
        }
    } catch (const std::exception& e) {
        log_->warn("[RS_CLOSE_ALL] Error cerrando posiciones agresivas: {}", e.what());
    } catch (...) {
        log_->warn("[RS_CLOSE_ALL] Error cerrando posiciones agresivas: error desconocido");
    }
    mark_and_remember(signal_id);
}

bool SignalIntake::settled_by_journal(const PendingSignal& signal, Action action) {
    const long long signal_id = *signal.id;
    const std::vector<journal::InstructionState> orders = route_.journal().instructions_of(signal_id);
    if (orders.empty()) return false;
    bool executed = false;
    bool open = false;
    bool refused = false;
    for (const journal::InstructionState& order : orders) {
        executed = executed || order.is_executed();
        open = open || order.is_open();
        refused = refused || (order.outcome && order.outcome->kind == journal::OutcomeKind::refused);
    }
    if (executed) {
        log_->warn("[SKIP] Senal {} ya ejecutada segun el diario de ordenes - NO se ejecuta de nuevo", signal_id);
        book_journalled_execution(signal, action, orders);
        return true;
    }
    if (open) {
        // The broker has not said what became of the order: a second one could double it.
        log_->critical("[SKIP] Senal {}: orden con resultado desconocido en el diario - NO se reenvia hasta que el "
                       "broker confirme su estado",
                       signal_id);
        awaiting_fate_.insert_or_assign(signal_id, AwaitingFate{signal, action});
        processed_.remember(signal_id);
        processed_.raise_last_id(signal_id);
        return true;
    }
    if (refused) {
        log_->info("[SKIP] Senal {} rechazada por el broker segun el diario - NO se reintentara", signal_id);
        mark_and_remember(signal_id);
        processed_.raise_last_id(signal_id);
        return true;
    }
    return false;  // nothing reached the broker: executed as a new signal
}

void SignalIntake::record_reported(long long signal_id) {
    for (const journal::InstructionState& order : route_.journal().instructions_of(signal_id)) {
        if (!order.is_executed() || (order.is_reported() && !order.has_fill_after_report())) continue;
        const std::string error = route_.journal().record_reported(order.order_ref);
        if (!error.empty()) log_->error("[JOURNAL] Reporte de la orden {} no anotado: {}", order.order_ref, error);
    }
}

void SignalIntake::book_journalled_execution(const PendingSignal& signal, Action action,
                                             const std::vector<journal::InstructionState>& orders) {
    const long long signal_id = *signal.id;
    std::vector<journal::InstructionState> unreported;
    bool some_reported = false;
    for (const journal::InstructionState& order : orders) {
        if (!order.is_executed()) continue;
        if (order.is_reported()) {
            some_reported = true;
            if (order.has_fill_after_report()) unreported.push_back(fills_after_report(order));
        } else {
            unreported.push_back(order);
        }
    }
    if (!unreported.empty() && some_reported) {
        // The server holds the signal's execution already (an order of a close-all that settled
        // after its report): a second report would count the signal twice. The order's fill
        // reaches the server with the positions.
        log_->warn("[JOURNAL] Senal {}: {} orden(es) ejecutada(s) tras su reporte - se sincronizan las posiciones sin "
                   "un segundo reporte",
                   signal_id, unreported.size());
        if (tallied_.count(signal_id) != 0) {
            book_journalled_fills(book_, action, unreported);
        } else {
            tally_once(signal_id, action, orders);
        }
        record_reported(signal_id);
        try {
            position_sync_.sync(true);
        } catch (const std::exception& e) {
            log_->warn("[SYNC] Error en sync post-ejecucion: {}", e.what());
        }
    } else if (!unreported.empty()) {
        SignalExecutionResult result = journalled_result(signal, action, orders);
        result.close_source = signal.close_source;
        result.close_reason = signal.close_reason;
        result.sell_percentage = signal.sell_percentage_raw;
        result.kelly_fraction = signal.kelly_fraction.value_or(0.0);
        if (reporting_.report_execution(signal_id, result)) record_reported(signal_id);
        const double pre_execution_qty = book_.quantity(signal.symbol);
        tally_once(signal_id, action, orders);
        reporting_.notify_success(signal, result, pre_execution_qty);
        log_->info("[SYNC] Sincronizacion inmediata post-ejecucion para {}...", signal.symbol_for_log());
        try {
            position_sync_.sync(true);
            log_->info("[SYNC] Sincronizacion completada");
        } catch (const std::exception& e) {
            log_->warn("[SYNC] Error en sync post-ejecucion: {}", e.what());
        }
        executed_.fetch_add(1);
    } else {
        tally_once(signal_id, action, orders);
    }
    mark_and_remember(signal_id);
    processed_.raise_last_id(signal_id);
    log_->info("[OK] Senal {} ejecutada correctamente - marcada como procesada", signal_id);
}

void SignalIntake::tally_once(long long signal_id, Action action, const std::vector<journal::InstructionState>& orders) {
    if (!tallied_.insert(signal_id).second) return;
    book_journalled_fills(book_, action, orders);
}

void SignalIntake::book_from_journal_alone(long long signal_id) {
    const std::vector<journal::InstructionState> orders = route_.journal().instructions_of(signal_id);
    const journal::InstructionState* last = nullptr;
    for (const journal::InstructionState& order : orders) {
        if (order.is_executed()) last = &order;
    }
    if (!last || !last->instruction) return;
    PendingSignal signal;
    signal.id = signal_id;
    signal.symbol = last->instruction->symbol;
    signal.close_source = "bot";
    const Action action = journalled_action(*last);
    signal.action_raw = std::string(action_name(action));
    log_->warn("[JOURNAL] Senal {}: ejecucion sin reportar en el diario de ordenes - se reporta", signal_id);
    book_journalled_execution(signal, action, orders);
}

void SignalIntake::book_unreported_executions() {
    std::set<long long> signals;
    for (const journal::InstructionState& order : route_.journal().executed_unreported()) {
        if (!processed_.contains(order.signal_id)) signals.insert(order.signal_id);
    }
    for (const long long signal_id : signals) book_from_journal_alone(signal_id);
}

void SignalIntake::order_settled(long long signal_id) {
    const auto it = awaiting_fate_.find(signal_id);
    if (it == awaiting_fate_.end()) {
        // Not seen in this run: booked now when it filled; otherwise the journal decides when the
        // signal comes.
        if (route_.journal().was_executed(signal_id)) book_from_journal_alone(signal_id);
        return;
    }
    const std::vector<journal::InstructionState> orders = route_.journal().instructions_of(signal_id);
    bool executed = false;
    bool open = false;
    for (const journal::InstructionState& order : orders) {
        executed = executed || order.is_executed();
        open = open || order.is_open();
    }
    if (executed) {
        const AwaitingFate waiting = it->second;
        awaiting_fate_.erase(it);
        log_->warn("[FILL] Senal {}: la orden de resultado desconocido se ejecuto - se reporta la ejecucion", signal_id);
        book_journalled_execution(waiting.signal, waiting.action, orders);
    } else if (!open) {
        awaiting_fate_.erase(it);
        log_->warn("[FILL] Senal {}: la orden de resultado desconocido termino sin ejecucion", signal_id);
    }
}

void SignalIntake::execute_and_book(const PendingSignal& signal, Action action) {
    const long long signal_id = *signal.id;
    const std::string symbol = signal.symbol_for_log();
    const std::string action_shown = action_text(action, signal.action_raw);
    if (settled_by_journal(signal, action)) return;
    if (held_back_by_orphan_close(signal)) return;
    log_->info("[PROCESS] Procesando senal ID: {}", signal_id);
    log_->info("[EXEC] Ejecutando {} (original: {}) para {} | Kelly: {}", action_shown, signal.action_raw, symbol,
               model::quantity_text(signal.kelly_or_default()));

    const double pre_execution_qty = book_.quantity(signal.symbol);

    SignalExecutionResult result;
    route_.begin_signal(signal_id, std::string(action_name(action)));
    try {
        result = dispatch_.execute(signal, action);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error ejecutando senal: {}", e.what());
        result = SignalExecutionResult::failed(signal.symbol, action_shown, 0.0, std::string(e.what()));
    }
    const bool some_order_unknown = !route_.unknown_refs().empty();
    route_.end_signal();
    result.close_source = signal.close_source;
    result.close_reason = signal.close_reason;
    result.sell_percentage = signal.sell_percentage_raw;
    result.kelly_fraction = signal.kelly_fraction.value_or(0.0);

    if (result.success) {
        tallied_.insert(signal_id);  // the opening or closing part has moved the tally
        if (reporting_.report_execution(signal_id, result)) record_reported(signal_id);
        reporting_.notify_success(signal, result, pre_execution_qty);
        log_->info("[SYNC] Sincronizacion inmediata post-ejecucion para {}...", symbol);
        try {
            position_sync_.sync(true);
            log_->info("[SYNC] Sincronizacion completada");
        } catch (const std::exception& e) {
            log_->warn("[SYNC] Error en sync post-ejecucion: {}", e.what());
        }
        mark_and_remember(signal_id);
        processed_.raise_last_id(signal_id);
        executed_.fetch_add(1);
        log_->info("[OK] Senal {} ejecutada correctamente - marcada como procesada", signal_id);
        return;
    }
    if (some_order_unknown && failure_handling(result) == FailureHandling::send_again) {
        // An order of the signal may have reached the broker (a reversal's close, one close of
        // a close-all): the signal is not sent again whatever the last step said.
        result.failure = model::OrderFailure::outcome_unknown;
    }
    book_failure(signal, action, result);
}

void SignalIntake::book_failure(const PendingSignal& signal, Action action, const SignalExecutionResult& result) {
    const long long signal_id = *signal.id;
    const std::string failure_msg = result.failure_reason.value_or("");
    const FailureHandling handling = failure_handling(result);
    // A failure the adapter named, and that only waits for the next poll, is reported once: the
    // server hears of the signal's failure, not of every poll that met it.
    const bool repeated_report = failure_is_typed(result) && handling == FailureHandling::send_again &&
                                 failure_reported_.count(signal_id) != 0;
    if (!repeated_report) {
        reporting_.report_execution(signal_id, result);
        if (failure_is_typed(result)) failure_reported_.insert(signal_id);
    }
    failed_.fetch_add(1);
    switch (handling) {
        case FailureHandling::outcome_unknown:
            // Retrying could send a second order while the first may still fill.
            processed_.remember(signal_id);
            awaiting_fate_.insert_or_assign(signal_id, AwaitingFate{signal, action});
            log_->critical("[SKIP] Senal {}: {} - NO se reintentara para no duplicar la orden", signal_id, failure_msg);
            break;
        case FailureHandling::rejected:
            mark_and_remember(signal_id);
            log_->info("[SKIP] Senal {} rechazada por el broker: {} - NO se reintentara", signal_id, failure_msg);
            break;
        case FailureHandling::permanent:
            processed_.remember(signal_id);
            log_->info("[SKIP] Senal {} error PERMANENTE: {} - NO se reintentara", signal_id, failure_msg);
            break;
        case FailureHandling::send_again:
            log_->warn("[RETRY] Senal {} error TEMPORAL: {} - se reintentara en proximo polling", signal_id,
                       failure_msg);
            break;
    }
    processed_.raise_last_id(signal_id);
}

}  // namespace tandrel::signals
