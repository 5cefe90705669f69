#include "signals/signal_dispatch.h"

#include "platform/log.h"
#include "platform/pyformat.h"
#include "signals/poller_limits.h"
#include "signals/sizing_inputs.h"

namespace tandrel::signals {
using platform::pyfmt;

namespace {
bool needs_symbol_to_open(Action action) {
    return action == Action::buy || action == Action::buy_increase || action == Action::short_open ||
           action == Action::place_limit;
}

// A BUY with a low Kelly fraction and no capital fraction closes a short instead of opening; a
// limit order may open either side.
bool opens_position(Action action, double kelly_fraction, double capital_pct) {
    if (action == Action::buy || action == Action::buy_increase) {
        return !(kelly_fraction <= KELLY_CLOSE_THRESHOLD && capital_pct <= 0.0);
    }
    return action == Action::short_open || action == Action::place_limit;
}

bool is_close_side(Action action) {
    switch (action) {
        case Action::sell:
        case Action::sell_partial:
        case Action::cover_short:
        case Action::cover_partial:
        case Action::buy_partial_short:
        case Action::place_limit:
        case Action::close_all:
            return true;
        default:
            return false;
    }
}
}  // namespace

SignalDispatch::SignalDispatch(PositionOpening& opening, PositionClosing& closing,
                               std::shared_ptr<const model::OpeningWindow> opening_window)
    : opening_(opening),
      closing_(closing),
      opening_window_(std::move(opening_window)),
      log_(platform::get_logger("signal_poller")) {}

bool SignalDispatch::openings_blocked_now() const {
    try {
        return opening_window_ && opening_window_->openings_blocked();
    } catch (const std::exception& e) {
        // A guard that cannot tell lets the opening through: the liquidation waves still run.
        log_->error("[MARKET CLOSE] Error consultando la ventana de cierre: {}", e.what());
        return false;
    }
}

SignalExecutionResult SignalDispatch::execute(const PendingSignal& signal, Action action) {
    const std::string& symbol = signal.symbol;
    const std::string action_shown = action_text(action, signal.action_raw);
    try {
        const double kelly_fraction = signal.kelly_or_default();
        const std::optional<double> signal_price = signal.master_price;
        if (signal_price && *signal_price > 0.0) {
            log_->info("[SIGNAL] [OK] Precio fallback disponible: ${}", pyfmt(*signal_price, ".2f"));
        } else {
            log_->warn("[SIGNAL] [WARN] SIN PRECIO FALLBACK - si broker falla, senal fallara");
        }

        // An order for no instrument makes no sense; the broker would get an empty ticker.
        if (needs_symbol_to_open(action) && symbol.empty()) {
            log_->warn("[WARN] Senal sin simbolo para {} - no se ejecuta", action_shown);
            return SignalExecutionResult::failed(symbol, action_shown, 0.0, "Simbolo invalido: vacio");
        }
        if (opens_position(action, kelly_fraction, signal.capital_pct) && openings_blocked_now()) {
            log_->warn("[MARKET CLOSE] {} {} rechazada: liquidacion de cierre en curso, no se abren posiciones nuevas",
                       action_shown, signal.symbol_for_log());
            SignalExecutionResult refused =
                SignalExecutionResult::failed(symbol, action_shown, 0.0, std::string(kOpeningRefusedAtClose));
            refused.failure = model::OrderFailure::rejected;
            return refused;
        }
        // Before any broker call: a reversal would otherwise close a position for a signal
        // whose size is refused.
        if (const std::optional<std::string> invalid = invalid_sizing_input(signal, action)) {
            log_->warn("[WARN] {}: {} - no se envia la orden", signal.symbol_for_log(), *invalid);
            return SignalExecutionResult::failed(symbol, action_shown, 0.0, *invalid);
        }

        const std::optional<double> available_capital = opening_.available_capital(signal);
        if (!available_capital) {
            return SignalExecutionResult::failed(symbol, action_shown, 0.0, "Account info no disponible");
        }
        const double capital_pct = signal.capital_pct;
        if (capital_pct > 0.0) log_->info("[SIGNAL] capital_pct del Master: {}", pyfmt(capital_pct, ".4%"));

        const OpeningRequest request{symbol, kelly_fraction, *available_capital, signal_price, capital_pct,
                                     signal.entry_stop};
        if (action == Action::buy || action == Action::buy_increase) return opening_.open_long(request);
        if (action == Action::short_open) return opening_.open_short(request);
        if (is_close_side(action)) return closing_.execute(signal, action, *available_capital, capital_pct);
        if (action == Action::skip_stop_update) {
            log_->info("[SKIP] {}: Señal stop/trailing ignorada (gestionada por Master)", signal.symbol_for_log());
            return SignalExecutionResult::succeeded(symbol, signal.action_type, 0.0, std::nullopt);
        }
        log_->warn("[WARN] Accion desconocida: {} (original: {})", action_shown, signal.action_raw);
        return SignalExecutionResult::failed(symbol, action_shown, 0.0, "Accion no soportada: " + action_shown);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error ejecutando senal: {}", e.what());
        return SignalExecutionResult::failed(symbol, action_shown, 0.0, std::string(e.what()));
    }
}

}  // namespace tandrel::signals
