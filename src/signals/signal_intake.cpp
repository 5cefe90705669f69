// The intake of one pending signal: de-duplication, validity, routing, and the bookkeeping
// around an execution (report, notice, immediate sync, mark, id set). Also the start-up
// recovery of signals executed before a restart but never marked.
#include <cmath>
#include <map>
#include <vector>

#include "model/order_outcome.h"
#include "platform/json_read.h"
#include "platform/pyformat.h"
#include "signals/action_map.h"
#include "signals/signal_poller.h"

namespace tandrel::signals {
namespace jr = platform::json_read;

namespace {

bool is_one_of(const std::string& value, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (value == n) return true;
    }
    return false;
}

std::string id_text(const std::optional<long long>& id) { return id ? std::to_string(*id) : "None"; }

// Up to five ids of the set, as "[1, 2, 3]".
std::string first_ids_text(const std::set<long long>& ids) {
    std::string out = "[";
    int n = 0;
    for (long long id : ids) {
        if (n == 5) break;
        if (n++) out += ", ";
        out += std::to_string(id);
    }
    return out + "]";
}

bool is_invalid(const PendingSignal& signal) {
    return !signal.id || *signal.id == 0 || signal.action_raw.empty();
}

// How an invalid entry is named in the log; an absurdly long action is cut.
std::string invalid_entry_text(const PendingSignal& signal) {
    constexpr std::size_t kShownActionChars = 40;
    std::string action = signal.action_raw.substr(0, kShownActionChars);
    if (signal.action_raw.size() > kShownActionChars) action += "...";
    return "ID=" + id_text(signal.id) + ", action=" + action;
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

void SignalPoller::intake_signals(const nlohmann::json& signals, const std::stop_token& stop) {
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

void SignalPoller::process_signal(const nlohmann::json& raw_signal) { process_pending(parse_pending_signal(raw_signal)); }

void SignalPoller::process_pending(const PendingSignal& signal) {
    const std::string id_str = id_text(signal.id);
    log_->info("[DIAG] Entrando _process_signal: ID={} | {} | {}", id_str, signal.symbol_for_log(), signal.action_raw);
    log_->info("[DIAG] Cache tiene {} IDs: {}", processed_signal_ids_.size(), first_ids_text(processed_signal_ids_));

    if (signal.id && processed_signal_ids_.count(*signal.id)) {
        log_->info("[SKIP] Senal {} ya procesada (cache local)", id_str);
        return;
    }
    if (is_invalid(signal)) {
        log_->warn("[SKIP] Senal invalida: {}", invalid_entry_text(signal));
        return;
    }
    const std::string action_upper = to_upper_ascii(signal.action_raw);
    const std::string action = map_action(signal.action_raw);

    if (action == "MARKET_LATERAL" || action_upper == "MARKET_LATERAL") {
        handle_market_lateral(signal);
        return;
    }
    if (action == "SHADOW_BUY" || action == "SHADOW_SHORT") {
        handle_shadow(signal);
        return;
    }
    if (action == "RS_CLOSE_ALL") {
        handle_rs_close_all(signal);
        return;
    }
    execute_and_book(signal, action);
}

void SignalPoller::handle_market_lateral(const PendingSignal& signal) {
    const long long signal_id = *signal.id;
    log_->warn("[LATERAL] Mercado sin condiciones optimas (ID:{}) - Bot monitorizando, sin operaciones", signal_id);
    notify_market_lateral(signal);
    mark_processed(signal_id);
    remember_processed(signal_id);
}

void SignalPoller::handle_shadow(const PendingSignal& signal) {
    const long long signal_id = *signal.id;
    const std::string symbol = signal.symbol_for_log();
    try {
        std::shared_ptr<RiskSelectorHooks> selector = options_.risk_selector ? options_.risk_selector() : nullptr;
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
    mark_processed(signal_id);
    remember_processed(signal_id);
}

void SignalPoller::handle_rs_close_all(const PendingSignal& signal) {
    const long long signal_id = *signal.id;
    try {
        std::shared_ptr<RiskSelectorHooks> selector = options_.risk_selector ? options_.risk_selector() : nullptr;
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
    mark_processed(signal_id);
    remember_processed(signal_id);
}

void SignalPoller::execute_and_book(const PendingSignal& signal, const std::string& action) {
    const long long signal_id = *signal.id;
    const std::string symbol = signal.symbol_for_log();
    log_->info("[PROCESS] Procesando senal ID: {}", signal_id);
    log_->info("[EXEC] Ejecutando {} (original: {}) para {} | Kelly: {}", action, signal.action_raw, symbol,
               model::quantity_text(signal.kelly_or_default()));

    const auto tally = local_positions_.find(signal.symbol);
    const double pre_execution_qty = tally == local_positions_.end() ? 0.0 : tally->second;

    SignalExecutionResult result;
    try {
        result = execute_signal(signal, action);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error ejecutando senal: {}", e.what());
        result = SignalExecutionResult::failed(signal.symbol, action, 0.0, std::string(e.what()));
    }
    result.close_source = signal.close_source;
    result.close_reason = signal.close_reason;
    result.sell_percentage = signal.sell_percentage_raw;
    result.kelly_fraction = signal.kelly_fraction.value_or(0.0);

    report_execution(signal_id, result);

    if (result.success) {
        try {
            send_success_notice(signal, result, pre_execution_qty);
        } catch (const std::exception& e) {
            log_->warn("[NOTIFY] Error notificando {}: {}", symbol, e.what());
        }
    }

    if (result.success) {
        log_->info("[SYNC] Sincronizacion inmediata post-ejecucion para {}...", symbol);
        try {
            sync_positions(true);
            log_->info("[SYNC] Sincronizacion completada");
        } catch (const std::exception& e) {
            log_->warn("[SYNC] Error en sync post-ejecucion: {}", e.what());
        }
        mark_processed(signal_id);
        remember_processed(signal_id);
        raise_last_signal_id(signal_id);
        total_signals_executed_.fetch_add(1);
        log_->info("[OK] Senal {} ejecutada correctamente - marcada como procesada", signal_id);
        return;
    }

    const std::string failure_msg = result.failure_reason.value_or("");
    total_signals_failed_.fetch_add(1);
    if (model::is_order_outcome_unknown(failure_msg)) {
        // Retrying could send a second order while the first may still fill.
        remember_processed(signal_id);
        log_->critical("[SKIP] Senal {}: {} - NO se reintentara para no duplicar la orden", signal_id, failure_msg);
    } else if (is_permanent_failure(failure_msg)) {
        remember_processed(signal_id);
        log_->info("[SKIP] Senal {} error PERMANENTE: {} - NO se reintentara", signal_id, failure_msg);
    } else {
        log_->warn("[RETRY] Senal {} error TEMPORAL: {} - se reintentara en proximo polling", signal_id, failure_msg);
    }
    raise_last_signal_id(signal_id);
}

void SignalPoller::send_success_notice(const PendingSignal& signal, const SignalExecutionResult& result,
                                       double pre_execution_qty) {
    const std::string action_upper = to_upper_ascii(signal.action_raw);
    const std::string& symbol = signal.symbol;
    if (signal.close_reason) {
        notify_close_reason(symbol, result, *signal.close_reason);
        return;
    }
    if (is_one_of(action_upper, {"BUY", "BUY_NEW", "OPEN_LONG"})) {
        if (pre_execution_qty < 0) {
            notify_short_closed(symbol, result, pre_execution_qty);
        } else {
            notify_long_opened(symbol, result);
        }
        return;
    }
    if (is_one_of(action_upper, {"SHORT", "SHORT_NEW", "OPEN_SHORT"})) {
        notify_short_opened(symbol, result, pre_execution_qty);
        return;
    }
    if (is_one_of(action_upper,
                  {"COVER_SHORT", "COVER", "BUY_TO_COVER", "SELL", "SELL_ALL", "CLOSE", "CLOSE_POSITION"})) {
        const std::string effective_reason = "AUTO_CLOSE";
        notify_close_reason(symbol, result, effective_reason);
        log_->info("[NOTIFY] Cierre {} notificado: {} ({})", action_upper, symbol, effective_reason);
    }
}

void SignalPoller::mark_processed(long long signal_id) {
    const platform::HttpResponse response = server_.mark_signal_processed(signal_id);
    if (!response.answered()) {
        log_->warn("[SYNC]  Error marcando senal {} en servidor: {}", signal_id, failure_text(response));
    } else if (response.status == 200) {
        log_->debug("[SYNC]  Senal {} marcada como procesada en servidor", signal_id);
    } else {
        log_->warn("[SYNC]  No se pudo marcar senal {}: {}", signal_id, response.status);
    }
}

void SignalPoller::remember_processed(long long signal_id) {
    processed_signal_ids_.insert(signal_id);
    processed_count_.store(static_cast<long long>(processed_signal_ids_.size()));
}

void SignalPoller::raise_last_signal_id(long long signal_id) {
    if (signal_id > last_signal_id_.load()) last_signal_id_.store(signal_id);
}

// ---------------------------------------------------------------------------------------------
// Start-up recovery

namespace {

// Nearest whole number, halves to the even neighbour.
double round_half_even(double x) { return std::nearbyint(x); }

std::string positions_map_text(const std::map<std::string, double>& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& [symbol, qty] : m) {
        if (!first) out += ", ";
        first = false;
        out += "'" + symbol + "': " + model::quantity_text(qty);
    }
    return out + "}";
}

}  // namespace

void SignalPoller::recover_signals() {
    try {
        log_->info("[RECOVERY] Iniciando recuperación de estado de señales...");
        const platform::HttpResponse response = server_.get_signal_recovery_data();
        if (!response.answered()) {
            log_->warn("[RECOVERY] No se pudo contactar servidor: {} — se omite recuperación", failure_text(response));
            return;
        }
        if (response.status != 200) {
            log_->warn("[RECOVERY] Servidor devolvió {} — se omite recuperación", response.status);
            return;
        }
        const auto answer = jr::parse(response.body);
        if (!answer || !answer->is_object()) {
            log_->warn("[RECOVERY] No se pudo contactar servidor: respuesta no JSON — se omite recuperación");
            return;
        }
        const double session_start_balance = jr::opt_number_lenient(*answer, "session_start_balance").value_or(0.0);
        const nlohmann::json active = jr::get_array(*answer, "active_buy_signals");
        if (active.empty()) {
            log_->info("[RECOVERY] No hay señales BUY activas pendientes — nada que recuperar");
            return;
        }
        if (!(session_start_balance > 0.0)) {
            log_->warn("[RECOVERY] session_start_balance=0 — no es posible calcular qty esperada, se omite");
            return;
        }
        log_->info("[RECOVERY] balance_sesión=${} | {} señal(es) BUY activa(s) a verificar",
                   platform::pyfmt(session_start_balance, ".2f"), active.size());

        std::string error;
        const auto positions = read_positions(&error);
        if (!positions) {
            log_->warn("[RECOVERY] No se pudieron obtener posiciones del broker: {} — se omite recuperación", error);
            return;
        }
        std::map<std::string, double> real;
        for (const model::Position& p : *positions) real[p.symbol] = p.quantity;  // last entry stands
        log_->info("[RECOVERY] Posiciones reales en broker: {}", positions_map_text(real));

        int recovered = 0;
        for (const nlohmann::json& entry : active) {
            const PendingSignal s = parse_pending_signal(entry);
            const std::string action = to_upper_ascii(s.action_raw);
            const double entry_price = jr::opt_number_lenient(entry, "entry_price").value_or(0.0);
            const double capital_pct = jr::opt_number_lenient(entry, "capital_pct").value_or(0.0);
            if (!s.id || *s.id == 0 || s.symbol.empty() || !(entry_price > 0.0) || !(capital_pct > 0.0)) {
                log_->debug("[RECOVERY] Señal #{} {} — datos insuficientes para comparar, se salta", id_text(s.id),
                            s.symbol);
                continue;
            }
            const double expected_raw = round_half_even(session_start_balance * capital_pct / entry_price);
            if (!std::isfinite(expected_raw) || expected_raw <= 0.0) {
                log_->debug("[RECOVERY] Señal #{} {} — qty_esperada={} ≤ 0, se salta", *s.id, s.symbol,
                            model::quantity_text(expected_raw));
                continue;
            }
            const auto it = real.find(s.symbol);
            const double held = it == real.end() ? 0.0 : it->second;
            double compared = 0.0;
            if (is_one_of(action, {"SHORT", "SHORT_NEW", "OPEN_SHORT"})) {
                compared = held < 0 ? -held : 0.0;
            } else {
                compared = held > 0 ? held : 0.0;
            }
            const bool matches = std::fabs(compared - expected_raw) <= 1.0;
            log_->info("[RECOVERY] Señal #{} {} {} | qty_esperada={} | qty_real={} | {}", *s.id, action, s.symbol,
                       model::quantity_text(expected_raw), model::quantity_text(compared),
                       matches ? "✅ COINCIDE" : "❌ NO coincide");
            if (!matches) continue;
            mark_processed(*s.id);
            remember_processed(*s.id);
            raise_last_signal_id(*s.id);
            ++recovered;
            log_->info("[RECOVERY] ✅ Señal #{} {} marcada procesada (posición ya existía antes del reinicio)", *s.id,
                       s.symbol);
        }
        log_->info("[RECOVERY] Recuperación completada: {}/{} señal(es) ya ejecutadas detectadas y marcadas", recovered,
                   active.size());
    } catch (const std::exception& e) {
        log_->warn("[RECOVERY] Error en recuperación de estado: {} — el bot continúa normalmente", e.what());
    }
}

}  // namespace tandrel::signals
