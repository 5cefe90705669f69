#include "signals/signal_poller.h"

#include <iostream>
#include <utility>

#include "model/trading_types.h"
#include "platform/loop_capable_thread.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "signals/poller_limits.h"
#include "platform/text.h"

namespace tandrel::signals {

nlohmann::ordered_json PollerStatistics::to_json() const {
    nlohmann::ordered_json j;
    j["version"] = version;
    j["is_running"] = is_running;
    j["polling_interval"] = polling_interval;
    j["total_signals_received"] = total_signals_received;
    j["total_signals_executed"] = total_signals_executed;
    j["total_signals_failed"] = total_signals_failed;
    j["success_rate"] = success_rate;
    j["last_signal_id"] = last_signal_id;
    j["processed_signals_count"] = processed_signals_count;
    j["total_shorts_opened"] = total_shorts_opened;
    j["total_shorts_closed"] = total_shorts_closed;
    if (last_sync) {
        j["last_sync"] = model::iso8601_utc(*last_sync);
    } else {
        j["last_sync"] = nullptr;
    }
    return j;
}

SignalPoller::SignalPoller(model::BrokerAdapter& broker, std::string server_url, std::string token,
                           platform::HttpClient& http, SignalPollerOptions options)
    : broker_(broker),
      server_url_(platform::without_trailing_slash(std::move(server_url))),
      token_(std::move(token)),
      log_(platform::get_logger("signal_poller")),
      server_(http, server_url_),
      journal_(options.journal ? std::move(options.journal) : std::make_shared<journal::NullJournal>()),
      route_(broker_, *journal_),
      fates_(broker_, *journal_),
      reporting_(broker_, server_, book_, token_, options.notice_token.empty() ? token_ : options.notice_token),
      position_sync_(broker_, server_, book_, token_),
      balance_sync_(broker_, server_, token_),
      closing_(broker_, route_, book_, options.partial_close_retry_pause),
      opening_(broker_, route_, book_, closing_, reporting_),
      dispatch_(opening_, closing_, std::move(options.opening_window)),
      intake_(reporting_, dispatch_, position_sync_, book_, route_,
              IntakeOptions{std::move(options.risk_selector), options.max_signals_per_poll}),
      recovery_(broker_, reporting_, intake_.processed(), *journal_) {
    log_->info("[SIGNAL] SignalPoller v2.57 GUARDA-DE-PRECIO inicializado (deriva max {}, desvio por broker max {})",
               platform::pyfmt(MAX_PRICE_DRIFT_PCT, ".2%"), platform::pyfmt(MAX_BROKER_DEVIATION_PCT, ".2%"));
    log_->info("[SIGNAL] Server: {} | Token: {}...", server_url_, token_.substr(0, 12));
    log_->info("[SIGNAL] Polling interval: {} seconds", kPollingIntervalSeconds);
}

SignalPoller::~SignalPoller() {
    is_running_.store(false);
    sync_stop_.request_stop();
    if (polling_thread_.joinable()) {
        polling_thread_.request_stop();
        polling_thread_.join();
    }
}

// ---------------------------------------------------------------------------------------------
// Run modes

void SignalPoller::start() {
    std::unique_lock lock(run_mutex_);
    if (is_running_.load()) {
        log_->warn("[SIGNAL] SignalPoller ya esta corriendo");
        return;
    }
    // A thread left from an earlier run that outlived stop()'s wait is joined here.
    if (polling_thread_.joinable()) {
        polling_thread_.request_stop();
        lock.unlock();
        polling_thread_.join();
        lock.lock();
    }
    is_running_.store(true);
    loop_done_ = false;
    polling_thread_ = std::jthread([this](std::stop_token st) { polling_loop(st); });
    log_->info("[OK] SignalPoller v2.57 iniciado - Polling cada {} segundos", kPollingIntervalSeconds);
}

void SignalPoller::polling_loop(std::stop_token stop) {
    // The broker client needs its loop marker on every thread that calls it.
    try {
        platform::init_event_loop_for_thread();
        log_->info("[LOOP] Event loop creado para thread de polling");
    } catch (const std::exception& e) {
        log_->warn("[LOOP] No se pudo crear event loop: {}", e.what());
    }
    log_->info("[LOOP] Loop de polling iniciado");

    log_->info("[SYNC] Sincronizando posiciones al iniciar (threaded mode)...");
    startup_sync_and_recovery();

    while (!stop.stop_requested()) {
        poll_once(stop);
        platform::clock().sleep_for(std::chrono::seconds(kPollingIntervalSeconds), stop);
    }
    log_->info("[LOOP] Loop de polling terminado");
    {
        std::lock_guard lock(run_mutex_);
        loop_done_ = true;
    }
    loop_done_cv_.notify_all();
}

void SignalPoller::run_sync(std::stop_token interrupt) {
    {
        std::lock_guard lock(run_mutex_);
        if (is_running_.load()) {
            log_->warn("[SIGNAL] SignalPoller ya esta corriendo");
            return;
        }
        sync_stop_ = std::stop_source();
        is_running_.store(true);
    }
    log_->info("[SIGNAL] SignalPoller v2.57 SYNC MODE iniciado");
    const std::stop_token stop = sync_stop_.get_token();
    std::atomic<bool> interrupted{false};
    std::stop_callback on_interrupt(interrupt, [&] {
        interrupted.store(true);
        sync_stop_.request_stop();
    });

    log_->info("[SYNC] Sincronizando posiciones al iniciar...");
    startup_sync_and_recovery();

    std::cout << "[SIGNAL] Signal Poller ACTIVE (SYNC MODE) - v2.50\n"
              << "   Polling every 5 seconds\n"
              << "   v2.50: MARKET_ORDER_SELL (cierra LONG) + MARKET_ORDER_BUY (cierra SHORT) aceptados\n"
              << "   (Press Ctrl+C to stop)\n"
              << std::endl;
    log_->info("[SIGNAL POLLER] v2.57 ACTIVE - MARKET_ORDER direccional LONG->SELL / SHORT->BUY");

    while (!stop.stop_requested() && is_running_.load()) {
        poll_once(stop);
        if (stop.stop_requested() || !is_running_.load()) break;
        platform::clock().sleep_for(std::chrono::seconds(kPollingIntervalSeconds), stop);
    }
    if (interrupted.load()) log_->info("[SIGNAL] Ctrl+C detectado");
    is_running_.store(false);
}

bool SignalPoller::stop() {
    std::unique_lock lock(run_mutex_);
    if (!is_running_.load()) return !polling_thread_.joinable() || loop_done_;
    log_->info("[SIGNAL] Deteniendo SignalPoller...");
    is_running_.store(false);
    sync_stop_.request_stop();
    if (polling_thread_.joinable()) {
        polling_thread_.request_stop();
        const bool finished =
            platform::clock().wait_for(loop_done_cv_, lock, std::chrono::seconds(10), [&] { return loop_done_; });
        if (finished) {
            lock.unlock();
            polling_thread_.join();
            lock.lock();
        } else {
            log_->warn("[SIGNAL] El thread de polling no termino en 10 s; se espera a que acabe su ciclo");
            log_->info("[OK] SignalPoller detenido");
            return false;
        }
    }
    log_->info("[OK] SignalPoller detenido");
    return true;
}

PollerStatistics SignalPoller::get_statistics() const {
    PollerStatistics s;
    s.is_running = is_running_.load();
    s.total_signals_received = intake_.received();
    s.total_signals_executed = intake_.executed();
    s.total_signals_failed = intake_.failed();
    s.success_rate = s.total_signals_received > 0
                         ? static_cast<double>(s.total_signals_executed) / static_cast<double>(s.total_signals_received) * 100.0
                         : 0.0;
    s.last_signal_id = intake_.processed().last_id();
    s.processed_signals_count = intake_.processed().count();
    s.total_shorts_opened = opening_.shorts_opened();
    s.total_shorts_closed = closing_.shorts_closed();
    s.last_sync = position_sync_.last_sync();
    return s;
}

std::optional<platform::WallTime> SignalPoller::force_sync() {
    sync_positions(false);
    return get_statistics().last_sync;
}

void SignalPoller::update_balance() { balance_sync_.update(); }

void SignalPoller::set_orphan_handback(std::shared_ptr<model::OrphanHandback> orphans) {
    intake_.set_orphan_handback(std::move(orphans));
}

void SignalPoller::sync_positions(bool skip_orphan_close) { position_sync_.sync(skip_orphan_close); }

void SignalPoller::recover_signals() { recovery_.recover(); }

void SignalPoller::process_signal(const nlohmann::json& signal) { intake_.process_signal(signal); }

// ---------------------------------------------------------------------------------------------
// One poll

void SignalPoller::startup_sync_and_recovery() {
    try {
        sync_positions(false);
    } catch (const std::exception& e) {
        log_->warn("[SYNC] Error en sync inicial: {}", e.what());
    } catch (...) {
        log_->warn("[SYNC] Error en sync inicial: error desconocido");
    }
    try {
        fates_.resolve_open_instructions();
        fates_.listen();
        unreported_executions_due_ = true;
    } catch (const std::exception& e) {
        log_->error("[JOURNAL] Error consultando ordenes pendientes: {}", e.what());
    } catch (...) {
        log_->error("[JOURNAL] Error consultando ordenes pendientes: error desconocido");
    }
    try {
        recover_signals();
    } catch (const std::exception& e) {
        log_->warn("[RECOVERY] Error en recuperación inicial: {}", e.what());
    } catch (...) {
        log_->warn("[RECOVERY] Error en recuperación inicial: error desconocido");
    }
}

void SignalPoller::poll_once(std::stop_token stop) {
    try {
        for (const long long signal_id : fates_.take_settled()) intake_.order_settled(signal_id);
        intake_.take_pending(stop);
        if (stop.stop_requested()) return;
        if (std::exchange(unreported_executions_due_, false)) intake_.book_unreported_executions();

        update_balance();

        if (++sync_counter_ >= kSyncIntervalPolls) {
            try {
                sync_positions(false);
            } catch (const std::exception& e) {
                log_->error("[SYNC] Error en sync periodico: {}", e.what());
            } catch (...) {
                log_->error("[SYNC] Error en sync periodico: error desconocido");
            }
            sync_counter_ = 0;
        }
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en polling loop: {}", e.what());
    } catch (...) {
        log_->error("[ERROR] Error en polling loop: error desconocido");
    }
}

}  // namespace tandrel::signals
