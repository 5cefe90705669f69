#include "signals/signal_recovery.h"

#include <cmath>
#include <map>
#include <string>

#include "model/trading_types.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"
#include "signals/action_map.h"
#include "signals/broker_reads.h"
#include "signals/pending_signal.h"

namespace tandrel::signals {
namespace jr = platform::json_read;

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

// The journal still has something to book for the signal: the intake does it, with the fill.
bool left_to_the_journal(const journal::InstructionJournal& journal, long long signal_id) {
    for (const journal::InstructionState& order : journal.instructions_of(signal_id)) {
        if (order.is_open() || (order.is_executed() && !order.is_reported())) return true;
    }
    return false;
}

// The journal keeps every order this client sent and has none of the signal executed: whatever
// the broker holds, the signal was not executed here and must run.
bool never_executed_here(const journal::InstructionJournal& journal, long long signal_id) {
    if (!journal.holds_orders()) return false;
    for (const journal::InstructionState& order : journal.instructions_of(signal_id)) {
        if (order.is_executed()) return false;
    }
    return true;
}

}  // namespace

SignalRecovery::SignalRecovery(model::BrokerAdapter& broker, PollerReporting& reporting, ProcessedSignals& processed,
                               const journal::InstructionJournal& journal)
    : broker_(broker),
      reporting_(reporting),
      processed_(processed),
      journal_(journal),
      log_(platform::get_logger("signal_poller")) {}

void SignalRecovery::recover() {
    try {
        log_->info("[RECOVERY] Iniciando recuperación de estado de señales...");
        const std::optional<server::RecoveryData> data = reporting_.fetch_recovery_data();
        if (!data) return;
        const double session_start_balance = data->session_start_balance;
        const nlohmann::json& active = data->active_buy_signals;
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
        const auto positions = read_positions(broker_, &error);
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
            const std::string action = platform::upper(s.action_raw);
            const double entry_price = jr::opt_number_lenient(entry, "entry_price").value_or(0.0);
            const double capital_pct = jr::opt_number_lenient(entry, "capital_pct").value_or(0.0);
            if (!s.id || *s.id == 0 || s.symbol.empty() || !(entry_price > 0.0) || !(capital_pct > 0.0)) {
                log_->debug("[RECOVERY] Señal #{} {} — datos insuficientes para comparar, se salta", signal_id_text(s.id),
                            s.symbol);
                continue;
            }
            if (left_to_the_journal(journal_, *s.id)) {
                log_->info("[RECOVERY] Señal #{} {} — pendiente en el diario de ordenes, se resuelve con el broker",
                           *s.id, s.symbol);
                continue;
            }
            if (never_executed_here(journal_, *s.id)) {
                log_->info("[RECOVERY] Señal #{} {} — sin ejecucion en el diario de ordenes, se ejecuta", *s.id,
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
            if (raw_action_family(s.action_raw) == RawActionFamily::short_open) {
                compared = held < 0 ? -held : 0.0;
            } else {
                compared = held > 0 ? held : 0.0;
            }
            const bool matches = std::fabs(compared - expected_raw) <= 1.0;
            log_->info("[RECOVERY] Señal #{} {} {} | qty_esperada={} | qty_real={} | {}", *s.id, action, s.symbol,
                       model::quantity_text(expected_raw), model::quantity_text(compared),
                       matches ? "✅ COINCIDE" : "❌ NO coincide");
            if (!matches) continue;
            reporting_.mark_processed(*s.id);
            processed_.remember(*s.id);
            processed_.raise_last_id(*s.id);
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
