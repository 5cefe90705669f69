#include "app/legacy_signal_path.h"

#include <cmath>

#include <fmt/format.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/pyformat.h"

namespace tandrel::app {

namespace {

std::string without_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

model::TradeExecution execution_of(const model::OrderResult& r) {
    model::TradeExecution e;
    e.success = r.succeeded();
    e.fill_price = r.fill_price.as_optional();
    e.filled_quantity = r.filled_quantity.value_or(0.0);
    e.order_id = r.order_id.as_optional();
    e.message = r.error.has_value() ? r.error.value() : r.message.value_or("");
    e.failure = r.failure;
    e.commission = r.commission.value_or(0.0);
    const auto status = model::from_text<model::OrderStatus>(r.status.value_or(""));
    if (e.success) {
        e.status = status.value_or(model::OrderStatus::FILLED);
    } else if (r.failure == model::OrderFailure::rejected) {
        e.status = model::OrderStatus::REJECTED;
    } else {
        e.status = status.value_or(model::OrderStatus::REJECTED);
    }
    return e;
}

std::optional<model::Position> held_position(model::BrokerAdapter& broker, const std::string& symbol) {
    const auto positions = broker.get_positions();
    if (!positions) return std::nullopt;
    for (const model::Position& p : *positions) {
        if (p.symbol == symbol && p.quantity != 0.0) return p;
    }
    return std::nullopt;
}

}  // namespace

LegacySignalPath::LegacySignalPath(model::BrokerAdapter& broker, platform::HttpClient& http, std::string server_url,
                                   std::string master_token, safety::RiskProtectionManager& risk,
                                   LegacyPathOptions options)
    : broker_(broker),
      risk_(risk),
      options_(std::move(options)),
      log_(platform::get_logger("tandrel")),
      server_(http, without_trailing_slash(std::move(server_url))),
      processor_(server_, master_token, &broker),
      reporter_(server_, master_token),
      journal_(options_.journal ? options_.journal : std::make_shared<journal::NullJournal>()),
      route_(broker, *journal_) {}

void LegacySignalPath::signal_polling_loop(const std::function<bool()>& running, std::stop_token interrupt) {
    log_->info("[SIGNAL] Signal polling started");
    while (running() && !interrupt.stop_requested()) {
        try {
            if (const auto signal = processor_.fetch_latest_signal()) process_signal(*signal);
        } catch (const std::exception& e) {
            log_->error("Error in signal loop: {}", e.what());
        }
        if (!platform::clock().sleep_for(kLegacyPollInterval, interrupt)) return;
    }
}

void LegacySignalPath::mark(const LegacySignal& s) {
    if (s.id) processor_.mark_signal_as_processed(*s.id);
}

void LegacySignalPath::refuse(const nlohmann::json& signal, const LegacySignal& s, const std::string& reason) {
    reporter_.report_failed_execution(signal, reason);
    mark(s);
}

std::optional<std::string> LegacySignalPath::risk_refusal(const LegacySignal& s) {
    const safety::RiskDecision allowed = risk_.can_trade();
    if (!allowed.allowed) {
        log_->warn("[RISK BLOCK] Senal bloqueada: {}", allowed.reason);
        return allowed.reason;
    }
    double exposure = 0.0;
    if (const auto positions = broker_.get_positions()) {
        for (const model::Position& p : *positions) exposure += std::fabs(p.quantity * p.current_price);
    }
    std::optional<double> price = s.price;
    if (!price) price = broker_.get_current_price(s.symbol);
    if (!price || !(*price > 0.0) || !std::isfinite(*price)) price = 100.0;
    const double new_value = s.quantity.value_or(0.0) * *price;
    const safety::RiskDecision fits = risk_.check_exposure_limit(exposure, new_value, s.symbol);
    if (!fits.allowed) {
        log_->warn("[RISK BLOCK] Exposicion maxima: {}", fits.reason);
        return fits.reason;
    }
    return std::nullopt;
}

void LegacySignalPath::process_signal(const nlohmann::json& signal) {
    const LegacySignal s = read_legacy_signal(signal);
    try {
        log_->info("[SIGNAL] Processing signal #{}: {} {}", s.id ? std::to_string(*s.id) : std::string("None"),
                   s.action_type, s.symbol);

        if (options_.is_orphan && !s.symbol.empty()) {
            if (options_.is_orphan(s.symbol)) {
                log_->info("[ORPHAN] Simbolo {} es huerfano - transfiriendo al servidor", s.symbol);
                const bool moved = options_.transfer_to_server && options_.transfer_to_server(s.symbol, s.id.value_or(0));
                if (moved) {
                    log_->info("[ORPHAN] {} transferida exitosamente al servidor", s.symbol);
                } else {
                    log_->warn("[ORPHAN] No se pudo transferir {} al servidor", s.symbol);
                }
            }
            if (options_.update_server_contact) options_.update_server_contact();
        }

        if (s.action_type == "BUY") {
            if (const auto why = risk_refusal(s)) {
                refuse(signal, s, "RISK: " + *why);
                return;
            }
        }
        const SignalCheck valid = processor_.validate_signal(signal);
        if (!valid.ok) {
            log_->warn("[WARN] Invalid signal: {}", valid.message);
            refuse(signal, s, valid.message);
            return;
        }
        const SignalCheck possible = processor_.can_execute_signal(signal);
        if (!possible.ok) {
            log_->warn("[WARN] Cannot execute: {}", possible.message);
            refuse(signal, s, possible.message);
            return;
        }

        if (s.action_type == "BUY" || s.action_type == "SELL") {
            execute_trade_signal(signal, s);
        } else if (s.action_type == "UPDATE_STOP") {
            update_trailing_stop(s);
        } else if (s.action_type == "CANCEL_STOP") {
            cancel_stop_order(s);
        } else if (s.action_type == "CLOSE_POSITION") {
            close_position(signal, s);
        } else if (s.action_type == "CLOSE_ALL") {
            close_all_positions(s);
        } else {
            log_->warn("Unknown action type: {}", s.action_type);
            return;
        }

        update_risk_balance();
        if (s.id) {
            processor_.mark_signal_as_processed(*s.id);
            log_->info("[OK] Signal #{} marked as processed", *s.id);
        }
    } catch (const std::exception& e) {
        log_->error("Error processing signal: {}", e.what());
        mark(s);
    }
}

void LegacySignalPath::update_risk_balance() {
    try {
        const auto account = broker_.get_account_info();
        if (!account) {
            log_->debug("Balance no disponible tras la senal");
            return;
        }
        if (options_.on_balance) options_.on_balance(account->balance);
        risk_.update_balance(account->balance);
    } catch (const std::exception& e) {
        log_->debug("Error actualizando balance de riesgo: {}", e.what());
    }
}

bool LegacySignalPath::journal_forbids(long long signal_id) {
    for (const journal::InstructionState& order : journal_->instructions_of(signal_id)) {
        if (order.is_executed()) {
            log_->warn("[SKIP] Senal {} ya ejecutada segun el diario de ordenes - NO se ejecuta de nuevo", signal_id);
            return true;
        }
        if (order.is_open()) {
            log_->error("[JOURNAL] Senal {}: orden {} de resultado desconocido - NO se envia de nuevo", signal_id,
                        order.order_ref);
            return true;
        }
    }
    return false;
}

void LegacySignalPath::execute_trade_signal(const nlohmann::json& signal, const LegacySignal& s) {
    const bool buy = s.action_type == "BUY";
    const std::string side = buy ? "BUY" : "SELL";
    try {
        if (journal_forbids(*s.id)) return;
        route_.begin_signal(*s.id);
        const model::OrderResult result = route_.place(s.symbol, side, *s.quantity, s.price ? "LIMIT" : "MARKET",
                                                       s.price, model::PlaceOrderExtras{});
        route_.end_signal();
        const model::TradeExecution execution = execution_of(result);
        if (execution.success) {
            log_->info("[OK] Trade executed: {} {} {} @ ${}", side, model::quantity_text(*s.quantity), s.symbol,
                       platform::pyfmt(execution.fill_price.value_or(0.0), ".2f"));
        } else {
            log_->error("[ERROR] Trade failed: {}", execution.message);
            if (execution.status == model::OrderStatus::REJECTED &&
                execution.failure != model::OrderFailure::outcome_unknown) {
                popup_broker_rejection(execution.message);
            }
        }
        reporter_.report_trade_execution(signal, execution);
    } catch (const std::exception& e) {
        route_.end_signal();
        log_->error("Error executing trade: {}", e.what());
        reporter_.report_failed_execution(signal, e.what());
    }
}

void LegacySignalPath::popup_broker_rejection(const std::string& reason) {
    if (rejection_shown_) return;
    rejection_shown_ = true;
    log_->error("[BROKER] Orden RECHAZADA por el broker (revisar permisos/config): {}", reason);
    if (!options_.show_broker_rejection) return;
    try {
        options_.show_broker_rejection(reason);
    } catch (const std::exception& e) {
        log_->warn("[BROKER] No se pudo mostrar el popup de rechazo: {}", e.what());
    }
}

void LegacySignalPath::update_trailing_stop(const LegacySignal& s) {
    try {
        log_->info("[SHIELD] Trailing stop: {} ${} tif={}", s.symbol, platform::pyfmt(s.trail_amount, ".2f"), s.tif);
        const auto position = held_position(broker_, s.symbol);
        if (!position) {
            log_->warn("[SHIELD] No position for {}", s.symbol);
            return;
        }
        auto* ibkr = dynamic_cast<brokers::ibkr::IBKRAdapter*>(&broker_);
        if (!ibkr) {
            log_->warn("[SHIELD] Broker no soporta trailing");
            return;
        }
        const auto result = ibkr->set_trailing_stop_v2(s.symbol, std::fabs(position->quantity), s.trail_amount,
                                                       position->quantity > 0.0, s.tif);
        if (result.success) {
            log_->info("[SHIELD] OK trailing: {}", s.symbol);
        } else {
            log_->error("[SHIELD] FAIL: {}", result.message);
        }
    } catch (const std::exception& e) {
        log_->error("Error updating stop: {}", e.what());
    }
}

void LegacySignalPath::cancel_stop_order(const LegacySignal& s) {
    log_->info("[ERROR] Canceling stop order: {} (order: {})", s.symbol, s.order_id.empty() ? "None" : s.order_id);
}

void LegacySignalPath::close_position(const nlohmann::json& signal, const LegacySignal& s) {
    try {
        log_->info("[LOCK] Closing position: {}", s.symbol);
        if (journal_forbids(*s.id)) return;
        const auto position = held_position(broker_, s.symbol);
        if (!position) {
            log_->warn("No position to close for {}", s.symbol);
            return;
        }
        const double quantity = std::fabs(position->quantity);
        const model::OrderAction side = position->quantity > 0.0 ? model::OrderAction::SELL : model::OrderAction::BUY;
        route_.begin_signal(*s.id);
        const model::TradeExecution execution = route_.close(s.symbol, quantity, side, quantity);
        route_.end_signal();
        if (execution.success) {
            log_->info("[OK] Position closed: {}", s.symbol);
        } else {
            log_->error("[ERROR] Failed to close position: {}", execution.message);
        }
        reporter_.report_trade_execution(signal, execution);
    } catch (const std::exception& e) {
        route_.end_signal();
        log_->error("Error closing position: {}", e.what());
    }
}

void LegacySignalPath::close_all_positions(const LegacySignal& s) {
    log_->info("[CLOSE_ALL]  Iniciando cierre global de posiciones...");
    if (journal_forbids(*s.id)) return;
    const auto positions = broker_.get_positions();
    if (!positions || positions->empty()) {
        log_->info("[CLOSE_ALL] No hay posiciones abiertas");
        return;
    }
    int closed = 0;
    int failed = 0;
    route_.begin_signal(*s.id);
    for (const model::Position& p : *positions) {
        if (p.quantity == 0.0) continue;
        try {
            log_->info("[CLOSE_ALL] Cerrando {}: {} acciones", p.symbol, model::quantity_text(p.quantity));
            const double quantity = std::fabs(p.quantity);
            const model::OrderAction side = p.quantity > 0.0 ? model::OrderAction::SELL : model::OrderAction::BUY;
            const model::TradeExecution execution = route_.close(p.symbol, quantity, side, quantity);
            if (execution.success) {
                log_->info("[CLOSE_ALL]  {} cerrado", p.symbol);
                ++closed;
            } else {
                log_->error("[CLOSE_ALL]  {} fallo: {}", p.symbol, execution.message);
                ++failed;
            }
        } catch (const std::exception& e) {
            log_->error("[CLOSE_ALL] Error cerrando {}: {}", p.symbol, e.what());
            ++failed;
        }
    }
    route_.end_signal();
    log_->info("[CLOSE_ALL] Completado: {} cerradas, {} fallidas", closed, failed);
}

}  // namespace tandrel::app
