#include "safety/orphan_evaluation.h"

#include <algorithm>
#include <cmath>

#include "model/capabilities.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/pyformat.h"

namespace tandrel::safety {

namespace {

// A P&L percent computed from prices lands a hair below a level it reaches exactly.
constexpr double kPnlTolerance = 1e-9;
constexpr std::chrono::minutes kLongestRefusalPause{60};

std::string level_text(double level) {
    return std::fabs(level - std::round(level)) < 1e-12 ? platform::pyfmt(level, ".1f") : model::quantity_text(level);
}

std::string thresholds_text(const OrphanPosition& o) {
    if (o.thresholds_hit.empty()) return "ninguno";
    std::string text;
    for (const double hit : o.thresholds_hit) text += (text.empty() ? "+" : ",+") + level_text(hit) + "%";
    return text;
}

double net_profit(const OrphanPosition& o, double close_price, double units) {
    return o.is_long() ? (close_price - o.entry_price) * units : (o.entry_price - close_price) * units;
}

}  // namespace

OrphanEvaluator::OrphanEvaluator(OrphanRegistry& registry, model::BrokerAdapter& broker, OrphanServerLink& server,
                                 const OrphanConfig& config, const CandlePatternAnalyzer* analyser)
    : registry_(registry),
      broker_(broker),
      server_(server),
      config_(config),
      analyser_(analyser),
      route_(broker),
      log_(platform::get_logger("orphan_manager")) {}

void OrphanEvaluator::remove_orphan(const std::string& key) {
    const auto removal = registry_.remove(key);
    if (!removal) return;
    log_->info("[ORPHAN] 🗑️ {} [{}] eliminada del registro (quedan {} huérfanas de {}, {} total)", removal->symbol,
               key, removal->left_of_symbol, removal->symbol, removal->total);
}

void OrphanEvaluator::evaluate(const OrphanPosition& snapshot) {
    std::optional<OrphanPosition> owned = registry_.begin_work(snapshot.orphan_key);
    if (!owned) {
        log_->debug("[ORPHAN] {} [{}] ya no está en el registro (transferida/cerrada en paralelo) — skip evaluación",
                    snapshot.symbol, snapshot.orphan_key);
        return;
    }
    try {
        evaluate_owned(*owned);
    } catch (...) {
        registry_.end_work(*owned);
        throw;
    }
    registry_.end_work(*owned);
}

void OrphanEvaluator::evaluate_owned(OrphanPosition& o) {
    if (resolve_unresolved(o) != Resolution::nothing_pending) return;  // at most one close a minute
    if (!registry_.contains(o.orphan_key)) return;

    std::optional<double> price;
    try {
        price = broker_.get_current_price(o.symbol);
    } catch (const std::exception& e) {
        log_->debug("[ORPHAN] Error obteniendo precio de {}: {}", o.symbol, e.what());
    }
    if (!price || !std::isfinite(*price) || *price <= 0) {
        log_->warn("[ORPHAN] No se pudo obtener precio de {}", o.symbol);
        return;
    }
    o.current_price = *price;
    const std::optional<double> pnl_value = o.calculate_pnl_percent();
    if (!pnl_value) {
        log_->warn("[ORPHAN] No se pudo calcular P&L de {}", o.symbol);
        return;
    }
    const double pnl = *pnl_value;
    o.max_pnl_reached = std::max(o.max_pnl_reached, pnl);
    log_->info("[ORPHAN] [{}] {} ({}): P&L={}% | Max={}% | Restante={}/{} | Umbrales: [{}] | Stop={}%", o.orphan_key,
               o.symbol, o.direction, platform::pyfmt(pnl, "+.2f"), platform::pyfmt(o.max_pnl_reached, "+.2f"),
               platform::pyfmt(o.quantity_remaining, ".0f"), platform::pyfmt(o.original_quantity, ".0f"),
               thresholds_text(o), platform::pyfmt(o.current_stop_loss, ".1f"));

    const std::vector<double>& levels = config_.profit_thresholds;
    if (levels.empty()) return;
    const double last = levels.back();
    if (pnl + kPnlTolerance >= last && o.quantity_remaining == o.original_quantity) {
        log_->warn("[ORPHAN] 🚀 {} ya en +{}% (>= {}%) → CIERRE TOTAL INMEDIATO", o.symbol, platform::pyfmt(pnl, ".2f"),
                   level_text(last));
        close_full(o, "immediate_profit",
                   "Beneficio inmediato " + platform::pyfmt(pnl, "+.2f") + "% (>= " + level_text(last) + "%)");
        return;
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double level = levels[i];
        if (o.threshold_taken(level) || pnl + kPnlTolerance < level) continue;
        const double percent = i < config_.close_percentages.size() ? config_.close_percentages[i] : 0.0;
        const double quantity = std::min(o.get_close_quantity_for_percentage(percent), o.quantity_remaining);
        if (quantity <= 0) return;
        log_->warn("[ORPHAN] 🎯 {} alcanzó +{}% → Cerrando {}% ({} unidades)", o.symbol, level_text(level),
                   model::quantity_text(percent), model::quantity_text(quantity));
        const auto closed = close_partial(o, quantity, take_profit_code(level),
                                          "Take Profit +" + level_text(level) + "% (" + model::quantity_text(percent) +
                                              "%)",
                                          i);
        if (closed) book_close(o, *closed, i);
        return;
    }
    if (pnl <= o.current_stop_loss + kPnlTolerance) {
        log_->warn("[ORPHAN] 🛑 {} alcanzó STOP LOSS ({}% <= {}%)", o.symbol, platform::pyfmt(pnl, ".2f"),
                   platform::pyfmt(o.current_stop_loss, ".1f"));
        close_full(o, "stop_loss", "Stop Loss " + platform::pyfmt(pnl, ".2f") + "%");
        return;
    }
    if (!analyser_ || o.quantity_remaining <= 0) return;
    const auto candles = get_candles(o.symbol);
    if (!candles || candles->size() < 3) return;
    const CandleAnalysis analysis = analyser_->analyze(*candles, o.direction);
    if (!analysis.should_close) return;
    const std::string code = analysis.pattern.value_or("pattern");
    const std::string name = analysis.pattern_name.value_or(code);
    log_->warn("[ORPHAN] ⚠️ {} patrón de cierre: {}", o.symbol, name);
    close_full(o, code, name);
}

void OrphanEvaluator::close_full(OrphanPosition& o, const std::string& reason_code, const std::string& reason_text) {
    if (o.quantity_remaining <= 0) {
        log_->warn("[ORPHAN] {} [{}] ya está completamente cerrada", o.symbol, o.orphan_key);
        remove_orphan(o.orphan_key);
        return;
    }
    log_->info("[ORPHAN] Cierre TOTAL {} [{}]: {} unidades por {}", o.symbol, o.orphan_key,
               model::quantity_text(o.quantity_remaining), reason_text);
    const auto closed = close_partial(o, o.quantity_remaining, reason_code, reason_text, std::nullopt);
    if (closed) book_close(o, *closed, std::nullopt);
}

std::optional<double> OrphanEvaluator::close_partial(OrphanPosition& o, double quantity, const std::string& reason_code,
                                                     const std::string& reason_text, std::optional<std::size_t> step) {
    const std::string action = o.is_long() ? "SELL" : "BUY";
    const double units = std::trunc(std::min(quantity, o.quantity_remaining));
    log_->info("[ORPHAN] Cierre PARCIAL {}: {} unidades por {}", o.symbol, model::quantity_text(units), reason_text);
    log_->info("[ORPHAN]   Broker origen: {} | Dirección: {}", o.broker, o.direction);
    log_->info("[ORPHAN]   Acción requerida: {} {} {}", action, model::quantity_text(units), o.symbol);
    if (units <= 0) return std::nullopt;
    const auto now = platform::clock().now_steady();
    if (o.closes_paused_until && now < *o.closes_paused_until) {
        log_->info("[ORPHAN] {} [{}]: cierres en pausa tras {} rechazo(s) del broker", o.symbol, o.orphan_key,
                   o.consecutive_refusals);
        return std::nullopt;
    }
    const std::string ref = o.ref_base + "-" + std::to_string(++o.close_attempts);
    const CloseOutcome outcome = route_.send(o, units, ref);
    switch (outcome.kind) {
        case CloseOutcome::Kind::filled: {
            o.consecutive_refusals = 0;
            o.closes_paused_until.reset();
            const double close_price = o.current_price.value_or(0.0);
            log_->info("[ORPHAN] ✅ Cierre parcial {} OK: {} unidades, P&L: ${}", o.symbol,
                       model::quantity_text(outcome.quantity_closed),
                       platform::pyfmt(net_profit(o, close_price, outcome.quantity_closed), ".2f"));
            report(o, outcome.quantity_closed, close_price, reason_code);
            return outcome.quantity_closed;
        }
        case CloseOutcome::Kind::unknown:
            if (route_.can_find(o)) {
                o.unresolved = UnresolvedClose{ref, units, reason_code, step, o.current_price.value_or(0.0)};
                log_->critical("[ORPHAN] {} [{}]: cierre con resultado desconocido (ref {}) - NO se reenvia hasta que "
                               "el broker confirme su estado",
                               o.symbol, o.orphan_key, ref);
            } else {
                // Nothing can tell whether it filled: a second close could close shares twice.
                log_->critical("[ORPHAN] {} [{}]: cierre con resultado desconocido y sin forma de consultarlo - la "
                               "huérfana deja de gestionarse",
                               o.symbol, o.orphan_key);
                remove_orphan(o.orphan_key);
            }
            return std::nullopt;
        case CloseOutcome::Kind::refused:
            note_refusal(o);
            return std::nullopt;
        case CloseOutcome::Kind::failed:
            log_->warn("[ORPHAN] Cierre de {} [{}] fallido - se reintentara en la proxima evaluacion", o.symbol,
                       o.orphan_key);
            return std::nullopt;
    }
    return std::nullopt;
}

void OrphanEvaluator::note_refusal(OrphanPosition& o) {
    ++o.consecutive_refusals;
    auto pause = std::chrono::duration_cast<std::chrono::seconds>(config_.check_interval);
    for (int i = 1; i < o.consecutive_refusals && pause < kLongestRefusalPause; ++i) pause *= 2;
    pause = std::min<std::chrono::seconds>(pause, kLongestRefusalPause);
    // Slightly short of the pause, so the evaluation that falls due at its end goes ahead.
    o.closes_paused_until = platform::clock().now_steady() + pause - std::chrono::seconds(1);
    log_->warn("[ORPHAN] {} [{}]: cierre rechazado por el broker ({} seguido(s)) - no se reintenta durante {} s",
               o.symbol, o.orphan_key, o.consecutive_refusals, pause.count());
}

void OrphanEvaluator::book_close(OrphanPosition& o, double closed, std::optional<std::size_t> step) {
    if (step && *step < config_.profit_thresholds.size()) {
        o.thresholds_hit.push_back(config_.profit_thresholds[*step]);
        if (*step == 0) {
            o.current_stop_loss = config_.stop_loss_adjusted;
            log_->info("[ORPHAN] 🔒 {} Stop Loss ajustado a {}%", o.symbol, platform::pyfmt(o.current_stop_loss, ".1f"));
        }
    }
    o.quantity_remaining = std::max(0.0, o.quantity_remaining - closed);
    if (o.quantity_remaining > 1e-9) return;
    o.quantity_remaining = 0.0;
    if (step) log_->info("[ORPHAN] ✅ {} [{}] completamente cerrada (100%)", o.symbol, o.orphan_key);
    remove_orphan(o.orphan_key);
}

void OrphanEvaluator::report(const OrphanPosition& o, double closed, double close_price,
                             const std::string& reason_code) {
    CloseReport r;
    r.quantity_closed = closed;
    r.quantity_remaining = o.quantity_remaining;
    r.close_price = close_price;
    r.reason_code = reason_code;
    r.net_profit = net_profit(o, close_price, closed);
    server_.report_close(o, r);
}

Resolution OrphanEvaluator::resolve_unresolved(OrphanPosition& o) {
    if (!o.unresolved) return Resolution::nothing_pending;
    const UnresolvedClose pending = *o.unresolved;
    const std::optional<model::BrokerOrderFate> fate = route_.find(o, pending.broker_ref);
    if (!fate) {
        log_->warn("[ORPHAN] {} [{}]: el broker no dice aun que fue de la orden {} - se consultara de nuevo", o.symbol,
                   o.orphan_key, pending.broker_ref);
        return Resolution::still_unknown;
    }
    switch (fate->state) {
        case model::BrokerOrderState::working:
            log_->info("[ORPHAN] {} [{}]: la orden {} sigue activa en el broker", o.symbol, o.orphan_key,
                       pending.broker_ref);
            return Resolution::still_unknown;
        case model::BrokerOrderState::not_found:
            log_->warn("[ORPHAN] {} [{}]: la orden {} nunca llego al broker", o.symbol, o.orphan_key, pending.broker_ref);
            o.unresolved.reset();
            return Resolution::nothing_pending;
        case model::BrokerOrderState::filled:
        case model::BrokerOrderState::cancelled:
        case model::BrokerOrderState::rejected:
            break;
    }
    o.unresolved.reset();
    const double filled = std::trunc(std::min(fate->filled_quantity, pending.quantity));
    if (filled <= 0) {
        log_->warn("[ORPHAN] {} [{}]: la orden {} termino sin ejecucion", o.symbol, o.orphan_key, pending.broker_ref);
        if (fate->state == model::BrokerOrderState::rejected) note_refusal(o);
        return Resolution::settled;
    }
    const double close_price = fate->average_price.value_or(pending.price_at_send);
    log_->warn("[ORPHAN] {} [{}]: la orden {} se ejecuto ({} unidades) - se contabiliza", o.symbol, o.orphan_key,
               pending.broker_ref, model::quantity_text(filled));
    report(o, filled, close_price, pending.reason_code);
    book_close(o, filled, pending.step);
    return Resolution::settled;
}

int OrphanEvaluator::close_all_with_profit() {
    int sent = 0;
    for (const OrphanPosition& snapshot : registry_.snapshot()) {
        if (snapshot.quantity_remaining <= 0) continue;
        std::optional<OrphanPosition> owned = registry_.begin_work(snapshot.orphan_key);
        if (!owned) continue;  // being evaluated or handed back right now
        OrphanPosition& o = *owned;
        if (resolve_unresolved(o) == Resolution::still_unknown) {
            registry_.end_work(o);
            continue;
        }
        if (!registry_.contains(o.orphan_key) || o.quantity_remaining <= 0) {
            registry_.end_work(o);
            continue;
        }
        const std::optional<double> pnl = o.calculate_pnl_percent();
        const std::string pnl_str = pnl ? platform::pyfmt(*pnl, "+.2f") + "%" : "N/A";
        log_->warn("[ORPHAN] 🕐 Cierre pre-mercado {}: {} unidades con P&L {} (v1.16: cierre total indiscriminado)",
                   o.symbol, model::quantity_text(o.quantity_remaining), pnl_str);
        close_full(o, "market_close", "Cierre pre-mercado v1.16 (P&L " + pnl_str + ")");
        registry_.end_work(o);
        ++sent;
    }
    return sent;
}

std::optional<std::vector<model::Candle>> OrphanEvaluator::get_candles(const std::string& symbol) {
    auto* history = model::capability<model::HistoricalData>(broker_);
    if (!history) {
        log_->debug("[ORPHAN] Broker no tiene get_historical_data");
        return std::nullopt;
    }
    try {
        return history->get_historical_data(symbol, config_.candle_timeframe, config_.candles_to_fetch);
    } catch (const std::exception& e) {
        log_->warn("[ORPHAN] Error obteniendo velas de {}: {}", symbol, e.what());
        return std::nullopt;
    }
}

}  // namespace tandrel::safety
