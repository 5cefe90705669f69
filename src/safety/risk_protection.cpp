/*
 * Tracks the account balance against the day's start balance and decides from it whether trading
 * may go on. initialize_day sets the start balance and the loss limit; update_balance then
 * recomputes the day's result and trips the circuit breaker or the drawdown stop, which can_trade
 * reads. Until a day has started with a positive balance, neither the daily loss limit nor the
 * exposure cap has an effect. The mutex is not recursive, so public methods release it before
 * calling one another or raising an event.
 */
#include "safety/risk_protection.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"
#include "platform/time_zones.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono;

// balance_up_to is inclusive; limit_pct is negative, a loss in percent of the day's start balance.
struct DrawdownTier {
    double balance_up_to;
    double limit_pct;
};

// Rows must stay in ascending order of balance, because the lookup takes the first one that fits.
// Smaller accounts are allowed a larger percentage loss.
constexpr std::array<DrawdownTier, 10> kDrawdownTiers = {{
    {500, -10.0},
    {1'000, -8.0},
    {1'500, -6.5},
    {2'000, -5.0},
    {3'000, -4.5},
    {4'000, -4.0},
    {5'000, -3.5},
    {7'500, -3.2},
    {10'000, -2.8},
    {999'999'999, -2.5},
}};

constexpr double kMaxExposurePct = RiskProtectionManager::kMaxTotalExposure * 100.0;

// The tiers' limits as the texts quote them ("-10.0", "-2.5").
std::string limit_text(double limit) { return platform::pyfmt(limit, ".1f"); }

// The risk day is the US trading day: the New York date, whatever the machine's time zone, so that
// the day the market-close monitor starts at New York midnight is a new risk day everywhere.
year_month_day trading_today() { return platform::local_date(platform::new_york_local(platform::clock().now_utc())); }

}  // namespace

std::string local_iso_time(platform::WallTime moment) {
    const platform::LocalTime local = platform::machine_local(moment);
    std::string text = platform::date_text(platform::local_date(local)) + "T" + platform::time_of_day_text(local);
    // The part below a second, padded to six digits: 250 microseconds become ".000250". Anything
    // finer than a microsecond is cut off.
    const auto micros = duration_cast<microseconds>(local - floor<seconds>(local)).count();
    if (micros != 0) text += fmt::format(".{:06}", micros);
    return text;
}

nlohmann::ordered_json RiskStatus::to_json() const {
    nlohmann::ordered_json j;
    // The explicit JSON type gives both branches of the conditional a common type, so a missing
    // date becomes JSON null.
    j["trading_date"] = trading_date ? nlohmann::ordered_json(platform::date_text(*trading_date)) : nullptr;
    j["daily_start_balance"] = daily_start_balance;
    j["current_balance"] = current_balance;
    j["daily_pnl"] = daily_pnl;
    j["daily_pnl_pct"] = daily_pnl_pct;
    j["max_daily_drawdown_pct"] = max_daily_drawdown_pct;
    j["drawdown_limit_hit"] = drawdown_limit_hit;
    j["circuit_breaker_active"] = circuit_breaker_active;
    j["circuit_breaker_until"] =
        circuit_breaker_until ? nlohmann::ordered_json(local_iso_time(*circuit_breaker_until)) : nullptr;
    j["trades_blocked_today"] = trades_blocked_today;
    j["can_trade"] = can_trade;
    return j;
}

// A balance of 2,000 gets -5.0 and 2,000.01 gets -4.5. Zero or a negative balance falls into the
// first row, -10.0.
double RiskProtectionManager::drawdown_limit_for(double balance) {
    for (const auto& tier : kDrawdownTiers)
        if (balance <= tier.balance_up_to) return tier.limit_pct;
    // Reached by balances above the last row's bound, which get the same limit as that row.
    return kDrawdownTiers.back().limit_pct;
}

RiskProtectionManager::RiskProtectionManager() : log_(platform::get_logger("risk_protection")) {
    log_->info("[RISK] RiskProtectionManager v3.9.22 inicializado");
}

void RiskProtectionManager::set_event_callback(RiskEventCallback callback) {
    std::lock_guard lock(mutex_);
    on_risk_event_ = std::move(callback);
}

void RiskProtectionManager::update_daily_pnl() {
    // Avoids a division by zero before a day has started; the result then stays as it was. With a
    // start of 2,000 and a current balance of 1,900 the lines below give -100 and -5.0 percent.
    if (state_.daily_start_balance <= 0) return;
    state_.daily_pnl = state_.current_balance - state_.daily_start_balance;
    state_.daily_pnl_pct = state_.daily_pnl / state_.daily_start_balance * 100.0;
}

void RiskProtectionManager::initialize_day(double balance) {
    std::lock_guard lock(mutex_);
    const year_month_day today = trading_today();
    // An empty trading_date differs from any date, so the first call always starts a day.
    if (state_.trading_date != today) {
        // The reset also clears a running circuit breaker, the drawdown stop and the count of
        // blocked trades.
        state_ = State{};
        state_.trading_date = today;
        state_.daily_start_balance = balance;
        state_.current_balance = balance;
        // Fixed for the day from the start balance; later balances do not move it to another tier.
        state_.max_daily_drawdown_pct = drawdown_limit_for(balance);
        log_->info("[RISK] Nuevo dia inicializado");
        log_->info("[RISK] Balance inicial: ${}", platform::pyfmt(balance, ",.2f"));
        log_->info("[RISK] Drawdown maximo permitido: {}%", limit_text(state_.max_daily_drawdown_pct));
        return;
    }
    // The start balance is kept. The new balance becomes the one the next update_balance measures
    // its sudden change from.
    state_.current_balance = balance;
    update_daily_pnl();
}

RiskDecision RiskProtectionManager::update_balance(double new_balance) {
    bool breaker_drop = false;
    bool drawdown_reached = false;
    {
        std::lock_guard lock(mutex_);
        // Read before it is overwritten, as the sudden change is measured from the last recorded
        // balance.
        const double previous = state_.current_balance;
        state_.current_balance = new_balance;
        update_daily_pnl();
        // Guards the division and keeps the first recorded balance from counting as a change.
        if (previous > 0) {
            // From 10,000 to 9,800 is -2.0 percent and trips the breaker; to 9,801 is -1.99 and
            // does not. Only two successive balances are compared, so several smaller drops count
            // towards the daily limit but not here.
            const double instant_change_pct = (new_balance - previous) / previous * 100.0;
            breaker_drop = instant_change_pct <= kCircuitBreakerTriggerPct;
        }
        // Reaching the limit exactly is enough: with a start of 2,000 and a limit of -5.0, a
        // balance of 1,900 trips the stop.
        drawdown_reached = state_.daily_pnl_pct <= state_.max_daily_drawdown_pct;
    }
    // Both trip functions and can_trade lock mutex_ themselves, so they run after the block above
    // has released it. One update can trip both stops, the breaker's event going first.
    if (breaker_drop) trip_circuit_breaker();
    if (drawdown_reached) trip_drawdown_stop();
    return can_trade();
}

void RiskProtectionManager::trip_circuit_breaker() {
    nlohmann::ordered_json details;
    {
        std::lock_guard lock(mutex_);
        // While the breaker is set, a further drop neither extends the pause nor raises a second
        // event.
        if (state_.circuit_breaker_active) return;
        const platform::WallTime until = platform::clock().now_utc() + minutes(kCircuitBreakerPauseMinutes);
        state_.circuit_breaker_active = true;
        state_.circuit_breaker_until = until;
        log_->warn(platform::rule('=', 60));
        log_->warn("[CIRCUIT BREAKER] ACTIVADO - Perdida rapida detectada");
        log_->warn("[CIRCUIT BREAKER] Trading pausado hasta: {}",
                   platform::time_of_day_text(platform::machine_local(until)));
        log_->warn(platform::rule('=', 60));
        // The details are filled under the lock so that their figures belong to the same moment;
        // the event itself is raised after it.
        details["daily_pnl_pct"] = state_.daily_pnl_pct;
        details["daily_pnl_usd"] = state_.daily_pnl;
        details["balance"] = state_.current_balance;
        details["pause_until"] = local_iso_time(until);
        details["reason"] = fmt::format("Perdida rapida detectada. Pausa {} min", kCircuitBreakerPauseMinutes);
    }
    raise("CIRCUIT_BREAKER", details);
}

void RiskProtectionManager::trip_drawdown_stop() {
    nlohmann::ordered_json details;
    {
        std::lock_guard lock(mutex_);
        // The flag is cleared only when a new day resets the state, so the event is raised at most
        // once per day and a recovering balance does not lift the stop.
        if (state_.drawdown_limit_hit) return;
        state_.drawdown_limit_hit = true;
        const std::string limit = limit_text(state_.max_daily_drawdown_pct);
        log_->error(platform::rule('=', 60));
        log_->error("[DRAWDOWN] LIMITE DIARIO ALCANZADO");
        log_->error("[DRAWDOWN] P&L hoy: {}% (limite: {}%)", platform::pyfmt(state_.daily_pnl_pct, ".2f"), limit);
        // The sign is dropped because the text already says it is a loss.
        log_->error("[DRAWDOWN] Perdida: ${}", platform::pyfmt(std::fabs(state_.daily_pnl), ",.2f"));
        log_->error("[DRAWDOWN] Trading DETENIDO por hoy");
        log_->error(platform::rule('=', 60));
        details["daily_pnl_pct"] = state_.daily_pnl_pct;
        details["daily_pnl_usd"] = state_.daily_pnl;
        details["drawdown_limit"] = state_.max_daily_drawdown_pct;
        details["balance"] = state_.current_balance;
        details["reason"] = fmt::format("Limite diario {}% alcanzado", limit);
    }
    raise("DRAWDOWN_LIMIT", details);
    log_->error(platform::rule('=', 60));
}

// Must be called without mutex_ held. The callback is copied under the lock and run outside it, so
// it may call back into this object or be replaced meanwhile. A std::exception it throws is logged
// and goes no further, so the caller still gets its decision.
void RiskProtectionManager::raise(const std::string& event_type, const nlohmann::ordered_json& details) {
    RiskEventCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = on_risk_event_;
    }
    if (!callback) return;
    try {
        callback(event_type, details);
    } catch (const std::exception& e) {
        log_->error("[RISK] Error en callback de evento {}: {}", event_type, e.what());
    }
}

// No timer ends the pause: an expired breaker is cleared by the first call made at or after its
// end time. The drawdown stop is still checked after that.
RiskDecision RiskProtectionManager::can_trade() {
    std::lock_guard lock(mutex_);
    if (state_.circuit_breaker_active) {
        const platform::WallTime now = platform::clock().now_utc();
        if (state_.circuit_breaker_until && now < *state_.circuit_breaker_until) {
            // Rounded down to whole minutes: 29 min 59 s left reads 29, and the last minute reads
            // 0.
            const auto left = floor<minutes>(*state_.circuit_breaker_until - now).count();
            return {false, fmt::format("Circuit breaker activo ({} min restantes)", left)};
        }
        state_.circuit_breaker_active = false;
        state_.circuit_breaker_until.reset();
        log_->info("[CIRCUIT BREAKER] Desactivado - Trading permitido");
    }
    // The percentage shown is the current one, so after a partial recovery it can be better than
    // the limit that tripped the stop.
    if (state_.drawdown_limit_hit)
        return {false, fmt::format("Drawdown diario alcanzado ({}%)", platform::pyfmt(state_.daily_pnl_pct, ".2f"))};
    return {};
}

RiskDecision RiskProtectionManager::can_open_position(double /*position_value*/) {
    RiskDecision decision = can_trade();
    if (!decision.allowed) {
        // Locked only now because can_trade takes the same mutex. The count starts again with each
        // new day.
        std::lock_guard lock(mutex_);
        ++state_.trades_blocked_today;
    }
    return decision;
}

RiskDecision RiskProtectionManager::check_exposure_limit(double current_exposure, double new_position_value,
                                                         const std::optional<std::string>& symbol) {
    nlohmann::ordered_json details;
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        // With no positive start balance there is nothing to measure against, and the position is
        // allowed.
        if (state_.daily_start_balance <= 0) return {};
        // Measured against the day's start balance, not the current one. With a start of 10,000
        // and 7,000 already open, a new 500 gives 0.75 and is allowed; a new 600 gives 0.76 and is
        // refused.
        const double exposure = (current_exposure + new_position_value) / state_.daily_start_balance;
        if (exposure <= kMaxTotalExposure) return {};
        ++state_.trades_blocked_today;
        reason = fmt::format("Exposicion maxima alcanzada ({}% > {}%)", platform::pyfmt(exposure * 100.0, ".1f"),
                             platform::pyfmt(kMaxExposurePct, ".1f"));
        details["exposure_pct"] = exposure * 100.0;
        details["max_exposure_pct"] = kMaxExposurePct;
        details["current_exposure"] = current_exposure;
        details["new_position_value"] = new_position_value;
        // Here the balance is the day's start balance, while the two stop events send the current
        // one under the same name.
        details["balance"] = state_.daily_start_balance;
        details["symbol"] = symbol ? nlohmann::ordered_json(*symbol) : nullptr;
        details["action_blocked"] = "BUY";
        details["reason"] = reason;
    }
    // Raised on every refusal, unlike the two stops, which are raised only when they are first
    // set.
    raise("MAX_EXPOSURE", details);
    return {false, reason};
}

RiskStatus RiskProtectionManager::get_status() {
    // Asked first so that an expired breaker is cleared before the fields are copied, and before
    // locking because can_trade locks too.
    const bool allowed = can_trade().allowed;
    std::lock_guard lock(mutex_);
    RiskStatus status;
    status.trading_date = state_.trading_date;
    status.daily_start_balance = state_.daily_start_balance;
    status.current_balance = state_.current_balance;
    status.daily_pnl = state_.daily_pnl;
    status.daily_pnl_pct = state_.daily_pnl_pct;
    status.max_daily_drawdown_pct = state_.max_daily_drawdown_pct;
    status.drawdown_limit_hit = state_.drawdown_limit_hit;
    status.circuit_breaker_active = state_.circuit_breaker_active;
    status.circuit_breaker_until = state_.circuit_breaker_until;
    status.trades_blocked_today = state_.trades_blocked_today;
    status.can_trade = allowed;
    return status;
}

void RiskProtectionManager::log_status() {
    // Goes through get_status, so logging can also clear an expired breaker.
    const RiskStatus status = get_status();
    log_->info("[RISK] Balance: ${} | P&L hoy: {}% | Limite: {}% | Puede operar: {}",
               platform::pyfmt(status.current_balance, ",.2f"), platform::pyfmt(status.daily_pnl_pct, ".2f"),
               limit_text(status.max_daily_drawdown_pct), status.can_trade ? "True" : "False");
}

}  // namespace tandrel::safety
