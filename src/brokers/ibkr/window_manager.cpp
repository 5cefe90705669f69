#include "brokers/ibkr/window_manager.h"

#include <chrono>
#include <exception>

#include "brokers/ibkr/window_rules.h"
#include "platform/log.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

IbkrWindowManager::IbkrWindowManager(std::shared_ptr<platform::WindowFunctions> windows, platform::Clock* clock)
    : windows_(std::move(windows)), clock_(clock), log_(platform::get_logger("window_manager")) {
    if (!windows_->available()) {
        log_->warn("[WINDOW] Funciones de ventanas de Windows no disponibles: la activacion de la ventana de "
                   "IBKR queda desactivada");
    }
}

std::vector<platform::TopLevelWindow> IbkrWindowManager::find_ibkr_window(const std::string& kind) {
    std::vector<platform::TopLevelWindow> found;
    if (!available()) return found;
    const WindowKind wanted = window_kind(kind);
    try {
        const platform::WindowListing listing = windows_->visible_top_level_windows();
        for (const auto& window : listing.windows) {
            if (!matches_window_kind(wanted, window.title, window.class_name)) continue;
            switch (wanted) {
                case WindowKind::Gateway:
                    log_->info("[WINDOW] Ventana Gateway encontrada: '{}' (class: {})", window.title, window.class_name);
                    break;
                case WindowKind::Tws: log_->debug("Ventana TWS encontrada: '{}'", window.title); break;
                case WindowKind::Any: log_->debug("Ventana IBKR encontrada: '{}'", window.title); break;
            }
            found.push_back(window);
        }
        if (!listing.error.empty()) log_->error("Error enumerando ventanas: {}", listing.error);
    } catch (const std::exception& e) {
        log_->error("Error enumerando ventanas: {}", e.what());
    }
    return found;
}

platform::Clock& IbkrWindowManager::clock() const { return clock_ ? *clock_ : platform::clock(); }

bool IbkrWindowManager::bring_ibkr_to_front(const std::string& kind) {
    if (!available()) return false;
    try {
        const auto found = find_ibkr_window(kind);
        if (found.empty()) {
            log_->warn("[WINDOW] No se encontró ventana de TWS/IB Gateway");
            return false;
        }
        const platform::TopLevelWindow* chosen = nullptr;
        for (const auto& window : found) {
            if (is_shell_window(window.class_name)) {
                log_->debug("Ignorando ventana: {} ({})", window.title, window.class_name);
                continue;
            }
            if (is_activatable(window.title, window.class_name)) {
                chosen = &window;
                break;
            }
        }
        if (!chosen) {
            log_->warn("[WINDOW] No se encontraron ventanas IBKR válidas");
            return false;
        }
        log_->info("[WINDOW] Activando ventana: {}", chosen->title);
        return activate(*chosen);
    } catch (const std::exception& e) {
        log_->error("[WINDOW] Error general: {}", e.what());
        return false;
    }
}

bool IbkrWindowManager::activate(const platform::TopLevelWindow& window) {
    try {
        if (windows_->is_minimised(window.handle)) {
            log_->info("[WINDOW] Restaurando ventana minimizada...");
            windows_->restore(window.handle);
            clock().sleep_for(500ms);
        }
        windows_->bring_to_front(window.handle);
        clock().sleep_for(300ms);
        log_->info("[WINDOW] Ventana activada: {}", window.title);
        return true;
    } catch (const std::exception& e) {
        log_->error("[WINDOW] Error activando ventana {}: {}", window.title, e.what());
        return false;
    }
}

bool IbkrWindowManager::maximize_ibkr_window() {
    if (!available()) return false;
    try {
        for (const auto& window : find_ibkr_window("any")) {
            if (window.class_name.find("SunAwtFrame") == std::string::npos) continue;
            windows_->maximise(window.handle);
            log_->info("[WINDOW] Ventana maximizada: {}", window.title);
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        log_->error("[WINDOW] Error maximizando: {}", e.what());
        return false;
    }
}

bool IbkrWindowManager::activate_ibkr_on_connect(const std::string& kind) {
    if (!available()) return false;
    log_->info("[WINDOW] Activando ventana IBKR ({}) después de conexión...", kind);
    clock().sleep_for(500ms);
    const bool activated = bring_ibkr_to_front(kind);
    if (activated) {
        log_->info("[WINDOW] ✅ Ventana IBKR activada correctamente");
    } else {
        log_->warn("[WINDOW] ⚠️ No se pudo activar ventana IBKR");
    }
    return activated;
}

}  // namespace tandrel::brokers::ibkr
