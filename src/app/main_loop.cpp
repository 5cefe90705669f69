// The main loop: banners, market status, heartbeat, the poller in threaded or main-thread mode
// (or the legacy loop as fallback), the market-close monitor, the 1-second wait loop; the
// market-close callbacks and the control surface.
#include <chrono>
#include <exception>

#include "app/shell.h"
#include "app/legacy_signal_path.h"
#include "app/tandrel_config.h"
#include "model/capabilities.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace tandrel::app {

namespace {
using platform::rule;

using platform::upper;
}  // namespace

bool Shell::single_ibkr_adapter() const {
    model::BrokerAdapter* broker = host_.broker();
    return model::capability<model::IbkrSession>(broker) != nullptr &&
           model::capability<model::MultiBroker>(broker) == nullptr;
}

void Shell::main_loop() {
    try {
        print("");
        print(rule('='));
        print("[BOT] TRADING TANDREL ACTIVE");
        print(rule('='));
        print("[STATS] Broker: " + host_.broker_name());
        print(host_.is_paper_trading() ? "[TARGET] Mode: PAPER TRADING" : "[TARGET] Mode: LIVE TRADING");
        print("[ID] Token: " + token_prefix(host_.master_token(), 8) + "...");
        print("[SYNC] Polling interval: " + std::to_string(TandrelConfig::SIGNAL_POLL_INTERVAL.count()) +
              " seconds");
        print(rule('='));
        print("");

        if (!session_->check_and_notify_market_status()) {
            print("");
            print(rule('-'));
            print("[INFO] El bot puede seguir ejecutandose para:");
            print("   - Recibir notificacion cuando el mercado abra");
            print("   - Monitorear posiciones huerfanas existentes");
            print("   - Estar listo para cuando el mercado abra");
            print(rule('-'));
            print("");
            print("[TIP] Puedes cerrar el bot (Ctrl+C) o dejarlo corriendo.");
            print("      Recibiras una notificacion en Telegram cuando el mercado abra.");
            print("");
            if (!console_.sleep_for(std::chrono::seconds(3))) throw Interrupted{};
        }

        session_->start_heartbeat();
        throw_if_interrupted();

        model::BrokerAdapter* broker = host_.broker();
        if (components_.signal_poller && broker) {
            log_->info("[SIGNAL] Iniciando Signal Poller...");
            const bool threaded = !single_ibkr_adapter();
            try {
                std::string token;
                if (!host_.connection_token().empty()) {
                    token = host_.connection_token();
                    log_->info("[SIGNAL] Using connection_token: {}... ({})", token_prefix(token, 12),
                               host_.broker_name());
                } else {
                    token = host_.master_token();
                    log_->info("[SIGNAL] Using master_token: {}... (legacy)", token_prefix(token, 12));
                }
                poller_ = components_.signal_poller(host_.server_url(), token, *broker, http_);
                if (orphan_) poller_->set_orphan_handback(orphan_->handback());
                start_orphan_monitoring();
                if (threaded) {
                    poller_->start();
                    log_->info("[OK] Signal Poller activo - Escuchando senales del master bot");
                    print("[SIGNAL] Signal Poller ACTIVE - Listening for signals...");
                    print("   Polling every " + std::to_string(poller_->polling_interval()) + " seconds");
                    print("   (Press Ctrl+C to stop)");
                    print("");
                }
            } catch (const std::exception& e) {
                log_->error("[ERROR] Error iniciando SignalPoller: {}", e.what());
                print(std::string("[WARN] SignalPoller failed to start: ") + e.what());
                print("   Falling back to legacy signal processing...");
                print("");
                poller_.reset();
                fallback_to_legacy_loop();
                return;
            }
            if (threaded) {
                start_market_close_manager();
                wait_loop();
                return;
            }
            log_->info("[SIGNAL] Detectado IBKR - Usando modo SYNC");
            start_market_close_manager();
            poller_->run_sync(console_.stop_token());
            graceful_shutdown_after_run();
            return;
        }

        fallback_to_legacy_loop();
    } catch (const Interrupted&) {
        log_->info("[BYE] User requested shutdown...");
        print("\n\n[WARN] Shutting down gracefully...");
        shutdown();
    } catch (const std::exception& e) {
        log_->error("Fatal error in main loop: {}", e.what());
        shutdown();
    }
}

void Shell::graceful_shutdown_after_run() {
    print("\n\n[WARN] Shutting down gracefully...");
    shutdown();
}

void Shell::fallback_to_legacy_loop() {
    print("[SIGNAL] Listening for signals from master bot...");
    print("   (Press Ctrl+C to stop)");
    print("");
    start_market_close_manager();
    if (!run_legacy_signal_loop()) wait_without_poller();
    graceful_shutdown_after_run();
}

bool Shell::run_legacy_signal_loop() {
    model::BrokerAdapter* broker = host_.broker();
    safety::RiskProtectionManager* risk = host_.risk_protection();
    if (!broker || !risk) return false;
    LegacyPathOptions options;
    options.journal = host_.order_journal();
    options.on_balance = [this](double balance) { host_.set_current_balance(balance); };
    if (std::shared_ptr<model::OrphanHandback> orphans = orphan_ ? orphan_->handback() : nullptr) {
        options.is_orphan = [orphans](const std::string& symbol) { return orphans->is_orphan(symbol); };
        options.transfer_to_server = [orphans](const std::string& symbol, long long signal_id) {
            return orphans->transfer_to_server(symbol, signal_id);
        };
        options.update_server_contact = [orphans] { orphans->update_server_contact(); };
    }
    LegacySignalPath path(*broker, http_, host_.server_url(), host_.master_token(), *risk, std::move(options));
    path.signal_polling_loop([this] { return host_.is_running(); }, console_.stop_token());
    return true;
}

void Shell::wait_without_poller() {
    log_->warn("[SIGNAL] Legacy signal loop not available in this build - waiting for Ctrl+C");
    print("[WARN] No signals are processed: the client is NOT trading (Ctrl+C to stop)");
    while (host_.is_running()) {
        if (!console_.sleep_for(std::chrono::seconds(1))) return;
    }
}

void Shell::start_orphan_monitoring() {
    if (!orphan_) return;
    try {
        orphan_->start();
        log_->info("[ORPHAN] Monitoreo de huerfanas iniciado");
        print("[ORPHAN] Orphan position monitoring ACTIVE");
    } catch (const std::exception& e) {
        log_->error("[ORPHAN] Error iniciando monitoreo: {}", e.what());
    }
}

void Shell::start_market_close_manager() {
    model::BrokerAdapter* broker = host_.broker();
    if (!components_.market_close_manager || !broker) return;
    try {
        model::MarketCloseCallbacks callbacks;
        callbacks.on_liquidation_start = [this](const std::string& phase) { on_liquidation_start(phase); };
        callbacks.on_liquidation_complete = [this](const model::LiquidationSummary& r) { on_liquidation_complete(r); };
        callbacks.on_new_trading_day = [this](const std::string& date) { return on_new_trading_day(date); };
        callbacks.on_market_closed = [this] { on_market_closed(); };
        market_close_ = components_.market_close_manager(*broker, std::move(callbacks));
        market_close_->start();
        log_->info("[MARKET] Market Close Manager activo");
        print("[MARKET] Market Close Manager ACTIVE");
        print("   - Primera liquidacion: 2.5 min antes del cierre (15:57:30 EST)");
        print("   - Segunda liquidacion: 30 seg antes del cierre (15:59:30 EST)");
        print("   - Resumen diario: 2 min despues del cierre (16:02 EST)");
        print("");
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error iniciando MarketCloseManager: {}", e.what());
        print(std::string("[WARN] MarketCloseManager failed to start: ") + e.what());
        market_close_.reset();
    }
}

void Shell::wait_loop() {
    while (host_.is_running()) {
        if (!console_.sleep_for(std::chrono::seconds(1))) throw Interrupted{};
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 platform::clock().now_utc().time_since_epoch())
                                 .count();
        if (seconds % 300 == 0 && poller_) {
            log_->info("[STATS] Estadisticas SignalPoller: {}", poller_->get_statistics().dump());
        }
    }
}

// --- market-close callbacks ------------------------------------------------------------------

void Shell::on_liquidation_start(const std::string& phase) {
    log_->warn("[LIQUIDATION] Iniciando liquidacion de emergencia - Fase: {}", phase);
    print("");
    print(rule('='));
    print("[LIQUIDATION] LIQUIDACION DE EMERGENCIA - FASE: " + upper(phase));
    print(rule('='));
    print("");
}

void Shell::on_liquidation_complete(const model::LiquidationSummary& result) {
    log_->info("[LIQUIDATION] Completada: {} posiciones, {} ordenes", result.positions_closed,
               result.orders_cancelled);
    if (!result.errors.empty()) {
        std::string list;
        for (const auto& e : result.errors) list += (list.empty() ? "" : ", ") + e;
        log_->warn("[LIQUIDATION] Errores: [{}]", list);
    }
}

std::optional<std::string> Shell::on_new_trading_day(const std::string& date) {
    start_new_risk_day(date);
    if (date == session_started_on_) {
        log_->debug("[SESSION] Session of {} already started at connect", date);
        return std::nullopt;
    }
    session_->on_new_trading_day(date);
    return std::nullopt;
}

// A client that keeps running across midnight starts the risk guards' next day with the balance
// of that moment; the day started at connect is only brought up to date.
void Shell::start_new_risk_day(const std::string& date) {
    model::BrokerAdapter* broker = host_.broker();
    if (!broker) return;
    try {
        const auto info = broker->get_account_info();
        if (!info) {
            log_->warn("[RISK] Nuevo dia {}: balance no disponible - el dia de riesgo no cambia", date);
            return;
        }
        host_.initialize_risk_day(info->balance);
    } catch (const std::exception& e) {
        log_->warn("[RISK] Nuevo dia {}: error leyendo el balance: {}", date, e.what());
    }
}

void Shell::on_market_closed() { session_->on_market_closed(); }

// --- control surface -------------------------------------------------------------------------

bool Shell::pause_signals() {
    if (!poller_) return false;
    poller_->stop();
    log_->info("[PAUSE] Procesamiento de senales PAUSADO");
    return true;
}

bool Shell::resume_signals() {
    if (!poller_ || poller_->is_running()) return false;
    if (single_ibkr_adapter()) {
        log_->warn("[WARN] IBKR requiere reiniciar el bot para reanudar");
        return false;
    }
    poller_->start();
    log_->info("[PLAY] Procesamiento de senales REANUDADO");
    return true;
}

std::optional<nlohmann::ordered_json> Shell::get_signal_statistics() const {
    if (!poller_) return std::nullopt;
    return poller_->get_statistics();
}

bool Shell::force_balance_update() {
    if (!poller_) return false;
    poller_->update_balance();
    log_->info("[MONEY] Balance actualizado manualmente");
    return true;
}

}  // namespace tandrel::app
