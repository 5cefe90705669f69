// The orderly shutdown: session end, the monitors and the poller stopped in order, the broker
// disconnected.
#include <exception>

#include "app/shell.h"

namespace tandrel::app {

void Shell::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;

    log_->info("[STOP] Shutting down Trading Tandrel...");
    host_.set_running(false);

    model::BrokerAdapter* broker = host_.broker();
    const auto connected = [broker] {
        try {
            return broker != nullptr && broker->is_connected();
        } catch (const std::exception&) {
            return false;
        }
    };

    if (connected()) session_->notify_session_end();

    // One component failing to stop must not keep the others running.
    const auto stop = [this](const char* line, auto& component) {
        if (!component) return;
        log_->info("{}", line);
        try {
            component->stop();
        } catch (const std::exception& e) {
            log_->error("{} {}", line, e.what());
        }
    };
    stop("Stopping MarketCloseManager...", market_close_);
    stop("Stopping SignalPoller...", poller_);
    stop("Stopping OrphanManager...", orphan_);

    if (components_.risk_selector) {
        try {
            components_.risk_selector->shutdown();
            log_->info("[RS] RiskSelectorManager detenido");
        } catch (const std::exception& e) {
            log_->debug("[RS] Error deteniendo RiskSelectorManager: {}", e.what());
        }
    }

    session_->stop_heartbeat();

    if (connected()) {
        log_->info("Disconnecting from broker...");
        try {
            broker->disconnect();
        } catch (const std::exception& e) {
            log_->error("Error disconnecting from broker: {}", e.what());
        }
    }

    print("");
    print("[BYE] Trading Tandrel stopped safely");
    print("");
}

}  // namespace tandrel::app
