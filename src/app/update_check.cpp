// TradingTandrel's start check for a newer client (before registration).
#include "app/console_text.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"

namespace tandrel::app {

bool TradingTandrel::check_for_updates() {
    try {
        if (!update_manager) return false;
        update_manager->current_version = std::string(TandrelConfig::VERSION);
        const auto [available, download_url] = update_manager->check_for_updates();
        if (!available || !download_url) return false;

        print();
        print(rule());
        print("    ACTUALIZANDO...");
        print(rule());
        print("   Nueva version disponible. Actualizando automaticamente...");
        print(rule());
        print();
        if (!update_manager->download_and_apply_update(*download_url)) return false;

        print("\n[UPDATE]  Actualizacion en progreso...");
        print("[UPDATE] El bot se reiniciará automaticamente.");
        running = false;
        prompt_->pause(std::chrono::seconds(2));
        update_manager->end_process();
    } catch (const std::exception& e) {
        log_->debug("[UPDATE] Error checking for updates: {}", e.what());
    }
    return false;
}

}  // namespace tandrel::app
