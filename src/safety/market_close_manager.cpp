#include "safety/market_close_manager.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/loop_capable_thread.h"
#include "platform/time_zones.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono;

constexpr double kFirstWaveMinutes = duration<double, std::ratio<60>>(close_window::kFirstWaveBeforeClose).count();
constexpr double kSecondWaveMinutes = duration<double, std::ratio<60>>(close_window::kSecondWaveBeforeClose).count();
constexpr minutes kRegularClose{16 * 60};
using platform::Duration;

std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

nlohmann::ordered_json MarketCloseStatus::to_json() const {
    return {{"is_running", is_running},
            {"market_status", to_text(market_status)},
            {"market_time", market_time},
            {"time_to_close_minutes", time_to_close_minutes},
            {"first_liquidation_done", first_liquidation_done},
            {"second_liquidation_done", second_liquidation_done},
            {"total_liquidations", total_liquidations},
            {"has_multi_client", has_multi_client},
            {"last_result", last_result ? last_result->summary_json() : nlohmann::ordered_json(nullptr)}};
}

MarketCloseManager::MarketCloseManager(model::BrokerAdapter& adapter, MarketCloseCallbacks callbacks,
                                       std::shared_ptr<const TradingSchedule> schedule)
    : adapter_(adapter),
      callbacks_(std::move(callbacks)),
      schedule_(schedule ? std::move(schedule) : std::make_shared<LiquidationSchedule>(shared_market_calendar())),
      log_(platform::get_logger("market_close_manager")),
      liquidator_(adapter, callbacks_.on_error) {
    log_->info("[MARKET] MarketCloseManager v1.6 inicializado");
    log_->info("[MARKET] Primera liquidación: {} min antes del cierre", kFirstWaveMinutes);
    log_->info("[MARKET] Segunda liquidación: {} min antes del cierre", kSecondWaveMinutes);
    if (liquidator_.has_emergency_liquidation())
        log_->info("[MARKET] ✅ Multi-cliente detectado - Usará cliente EMERGENCY");
    else
        log_->info("[MARKET] ℹ️ Multi-cliente no disponible - Usará método simple");
}

MarketCloseManager::~MarketCloseManager() {
    stop();
    // A monitor still inside a liquidation is joined here (jthread).
}

void MarketCloseManager::start() {
    if (running_.exchange(true)) {
        log_->warn("[MARKET] MarketCloseManager ya está corriendo");
        return;
    }
    {
        std::lock_guard lock(finished_mutex_);
        finished_ = false;
    }
    thread_ = std::jthread([this](std::stop_token stop) { monitor(stop); });
    log_->info("[MARKET] MarketCloseManager iniciado - Monitoreando cierre de mercado");
}

void MarketCloseManager::stop() {
    if (!running_.load()) return;
    log_->info("[MARKET] Deteniendo MarketCloseManager...");
    running_.store(false);
    thread_.request_stop();
    bool finished = false;
    {
        std::unique_lock lock(finished_mutex_);
        finished = platform::clock().wait_for(finished_cv_, lock, STOP_WAIT, [this] { return finished_; });
    }
    if (finished && thread_.joinable()) thread_.join();
    log_->info("[MARKET] MarketCloseManager detenido");
}

LiquidationResult MarketCloseManager::force_liquidation() {
    log_->warn("[MARKET] 🚨 LIQUIDACIÓN FORZADA MANUALMENTE");
    return liquidator_.liquidate("manual");
}

void MarketCloseManager::report_error(const std::string& text) const {
    if (!callbacks_.on_error) return;
    try {
        callbacks_.on_error(text);
    } catch (...) {
        // The error path never fails the monitor.
    }
}

void MarketCloseManager::monitor(std::stop_token stop) {
    platform::ScopedLoopCapableThread event_loop;
    log_->info("[MARKET] Monitor loop iniciado");
    while (!stop.stop_requested()) {
        try {
            run_cycle();
        } catch (...) {
            const std::string text = error_text(std::current_exception());
            log_->error("[MARKET] Error en monitor loop: {}", text);
            report_error(text);
        }
        Duration wait = CHECK_INTERVAL;
        try {
            const platform::WallTime now = platform::clock().now_utc();
            wait = std::clamp<Duration>(next_event_after(now) - now, Duration(1), CHECK_INTERVAL);
        } catch (...) {
            // A failed look-ahead falls back to the plain interval.
        }
        if (!platform::clock().sleep_for(wait, stop)) break;
    }
    log_->info("[MARKET] Monitor loop finalizado");
    {
        std::lock_guard lock(finished_mutex_);
        finished_ = true;
    }
    finished_cv_.notify_all();
}

void MarketCloseManager::run_cycle() {
    const platform::LocalTime et = platform::new_york_local(platform::clock().now_utc());
    const year_month_day date = platform::local_date(et);
    if (date != last_liquidation_date_) start_new_day(date);

    const auto close = schedule_->session_close(date);
    const CloseWindowStatus status = close_window_status(et, close);
    const auto time_of_day = et - floor<days>(et);

    if (status == CloseWindowStatus::CLOSING_SOON && !first_done_.load()) {
        run_wave("first");
    } else if (status == CloseWindowStatus::CLOSING_IMMINENT && !second_done_.load()) {
        run_wave("second");
    }

    if (status == CloseWindowStatus::CLOSED && close && !summary_done_.load() &&
        time_of_day >= *close + close_window::kSummaryAfterClose) {
        send_daily_summary();
    }

    if (status == CloseWindowStatus::OPEN && close) {
        const double mins_to_close = duration<double, std::ratio<60>>(*close - time_of_day).count();
        const auto whole = static_cast<long long>(std::floor(mins_to_close));
        if (whole % 30 == 0 && mins_to_close > 5)
            log_->debug("[MARKET] {:.0f} minutos hasta el cierre", mins_to_close);
    }
}

void MarketCloseManager::start_new_day(year_month_day date) {
    first_done_.store(false);
    second_done_.store(false);
    summary_done_.store(false);
    last_liquidation_date_ = date;
    const std::string date_text = platform::date_text(date);
    std::string extra_info;
    if (callbacks_.on_new_trading_day) {
        try {
            if (auto text = callbacks_.on_new_trading_day(date_text)) extra_info = " | " + *text;
        } catch (...) {
            log_->error("[MARKET] Error en on_new_trading_day callback: {}", error_text(std::current_exception()));
        }
    }
    log_->info("[MARKET] Nuevo día de trading: {}{}", date_text, extra_info);
}

void MarketCloseManager::run_wave(const std::string& phase) {
    const bool first = phase == "first";
    if (first)
        log_->warn("[MARKET] ⚠️ PRIMERA LIQUIDACIÓN - 2.5 min antes del cierre");
    else
        log_->warn("[MARKET] 🚨 SEGUNDA LIQUIDACIÓN - 30 seg antes del cierre");
    // A throwing start callback leaves the flag unset: the wave is tried again next cycle.
    if (callbacks_.on_liquidation_start) callbacks_.on_liquidation_start(phase);
    const LiquidationResult result = liquidator_.liquidate(phase);
    (first ? first_done_ : second_done_).store(true);
    if (callbacks_.on_liquidation_complete) callbacks_.on_liquidation_complete(result);
}

void MarketCloseManager::send_daily_summary() {
    summary_done_.store(true);  // first: a failing summary is not retried that day
    if (!callbacks_.on_market_closed) return;
    log_->info("[MARKET] 📊 Enviando resumen diario...");
    try {
        callbacks_.on_market_closed();
        log_->info("[MARKET] ✅ Resumen diario enviado");
    } catch (...) {
        log_->error("[MARKET] Error enviando resumen diario: {}", error_text(std::current_exception()));
    }
}

platform::WallTime MarketCloseManager::next_event_after(platform::WallTime now) const {
    const platform::LocalTime et = platform::new_york_local(now);
    const auto day_start = floor<days>(et);
    const year_month_day date = platform::local_date(et);

    platform::LocalTime next = day_start + days(1);  // the next New York midnight
    if (const auto close = schedule_->session_close(date)) {
        const std::array<platform::LocalTime, 3> events = {
            day_start + *close - close_window::kFirstWaveBeforeClose,
            day_start + *close - close_window::kSecondWaveBeforeClose,
            day_start + *close + close_window::kSummaryAfterClose,
        };
        for (const auto& event : events)
            if (event > et && event < next) next = event;
    }
    return platform::new_york_moment(next);
}

MarketCloseStatus MarketCloseManager::get_status() const {
    const platform::LocalTime et = platform::new_york_local(platform::clock().now_utc());
    const year_month_day date = platform::local_date(et);
    const auto close = schedule_->session_close(date);
    const auto time_of_day = et - floor<days>(et);

    MarketCloseStatus status;
    status.is_running = running_.load();
    status.market_status = close_window_status(et, close);
    status.market_time = platform::time_of_day_text(et);
    const double to_close = duration<double, std::ratio<60>>(close.value_or(kRegularClose) - time_of_day).count();
    status.time_to_close_minutes = std::max(0.0, std::round(to_close * 10.0) / 10.0);
    status.first_liquidation_done = first_done_.load();
    status.second_liquidation_done = second_done_.load();
    status.total_liquidations = liquidator_.total_liquidations();
    status.has_multi_client = liquidator_.has_emergency_liquidation();
    status.last_result = liquidator_.last_result();
    return status;
}

bool MarketCloseManager::is_market_open() const {
    const platform::LocalTime et = platform::new_york_local(platform::clock().now_utc());
    const auto status = close_window_status(et, schedule_->session_close(platform::local_date(et)));
    return status == CloseWindowStatus::OPEN || status == CloseWindowStatus::CLOSING_SOON ||
           status == CloseWindowStatus::CLOSING_IMMINENT;
}

bool MarketCloseManager::openings_blocked(platform::WallTime now) const {
    return safety::openings_blocked(now, *schedule_);
}

bool MarketCloseManager::openings_blocked() const { return openings_blocked(platform::clock().now_utc()); }

}  // namespace tandrel::safety
