// TradingTandrel's configuration loading: the migration of the earlier layout, an unreadable
// file kept aside, the version upgrade, the token an earlier version left in the file, and then
// the start menu (app/start_menu.h) for a loaded configuration or the first-run wizard
// (app/first_run_wizard.h) when there is none or it cannot be loaded.
#include <fmt/format.h>

#include "app/menu_answers.h"
#include "app/risk_selector_setting.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"
#include "model/config_file.h"
#include "model/trading_types.h"
#include "platform/clock.h"
#include "platform/json_read.h"

namespace tandrel::app {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

void TradingTandrel::load_config() {
    read_held_token();
    migrate_earlier_layout();

    std::error_code ec;
    if (!fs::exists(TandrelConfig::get_config_path(), ec)) {
        create_new_config();
        return;
    }
    try {
        load_existing_config();
    } catch (const ConfigValueError&) {
        throw;  // a value the client cannot run with ends the start; the wizard would overwrite it
    } catch (const model::ConfigFileUnreadable& e) {
        log_->error("Error loading config: {}", e.what());
        keep_unreadable_config_aside();
        create_new_config();
        return;
    } catch (const std::exception& e) {
        log_->error("Error loading config: {}", e.what());
        create_new_config();
        return;
    }
    // Outside the loading: a menu option that fails is the menu's to report, never a reason
    // for the wizard.
    show_start_menu();
}

void TradingTandrel::migrate_earlier_layout() {
    const fs::path old_path = TandrelConfig::get_base_path() / std::string(TandrelConfig::CONFIG_FILE);
    const fs::path new_path = TandrelConfig::get_config_path();
    std::error_code ec;
    if (!fs::exists(old_path, ec) || fs::exists(new_path, ec)) return;
    log_->info("[MIGRATE] Migrando configuracion antigua...");
    try {
        ordered_json old_config = model::read_config_file(old_path);
        const std::string old_token = platform::json_read::get_string(old_config, "token");
        old_config.erase("token");
        std::optional<std::string> unmoved;
        if (!old_token.empty() && token.empty()) {
            token = old_token;
            if (credentials_->save_credential("token", old_token)) {
                log_->info("[MIGRATE] Token migrado a Credential Manager");
            } else {
                unmoved = old_token;
                log_->warn("[MIGRATE] No se pudo guardar el token en el almacen de credenciales; "
                           "se mantiene en el archivo de configuracion");
            }
        }
        const std::string error = model::write_config_file(new_path, old_config, unmoved);
        if (!error.empty()) throw std::runtime_error(error);
        fs::remove(old_path);
        log_->info("[MIGRATE] Configuración migrada a TandrelData/");
    } catch (const std::exception& e) {
        log_->warn("[MIGRATE] Error migrando: {}", e.what());
    }
}

void TradingTandrel::keep_unreadable_config_aside() {
    const fs::path path = TandrelConfig::get_config_path();
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           platform::clock().now_utc().time_since_epoch())
                           .count();
    const fs::path kept = path.string() + fmt::format(".unreadable-{}", stamp);
    std::error_code ec;
    fs::rename(path, kept, ec);
    if (!ec) {
        // It may hold an earlier version's token: private like the file it was.
        fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        log_->warn("[CONFIG] Archivo de configuracion ilegible guardado como {}", kept.filename().string());
    }
}

void TradingTandrel::load_existing_config() {
    // Step 4: read, and upgrade an earlier version's file.
    config = model::read_config_file(TandrelConfig::get_config_path());
    unmoved_file_token_.reset();
    std::string file_token;
    if (auto it = config.find("token"); it != config.end()) {
        if (it->is_string()) file_token = it->get<std::string>();
        config.erase("token");
        if (!file_token.empty()) unmoved_file_token_ = file_token;  // until step 6 moves it
    }

    const auto version_it = config.find("version");
    const std::string old_version =
        version_it == config.end() ? "unknown" : value_text(*version_it);
    if (old_version != TandrelConfig::VERSION) {
        log_->warn("[VERSION] Config desactualizado: {} → {}", old_version, TandrelConfig::VERSION);
        config["version"] = std::string(TandrelConfig::VERSION);
        config["updated_at"] = model::now_iso_utc();
        write_config();
        log_->info("[VERSION] ✅ Config actualizado a v{}", TandrelConfig::VERSION);
    }

    // Step 5.
    apply_loaded_config();

    // Step 6: a token left in the file by an earlier version goes to the credential store.
    if (!file_token.empty()) {
        if (token.empty()) token = file_token;
        // The held token may be this one without being in the store yet (a migration that
        // could not move it): then the file stays its only copy until the store takes it.
        if (token == file_token && credentials_->get_credential("token") != token) {
            if (credentials_->save_credential("token", file_token)) {
                unmoved_file_token_.reset();
                log_->info("[CONFIG] Token movido del archivo de configuracion al almacen de credenciales");
            } else {
                log_->warn("[CONFIG] No se pudo guardar el token en el almacen de credenciales; "
                           "se mantiene en el archivo de configuracion");
            }
        } else {
            unmoved_file_token_.reset();
        }
        write_config();
        if (unmoved_file_token_) tell_token_kept_in_config_file(TandrelConfig::get_config_path());
    }

    // Step 7.
    if (token.empty()) obtain_token();

    // Step 8 (the start menu, step 9, follows in load_config).
    log_->info("[OK] Configuration loaded");
    auto_register_with_server();
}

void TradingTandrel::apply_loaded_config() {
    broker_name.clear();
    if (auto it = config.find("broker"); it != config.end() && !it->is_null()) {
        if (it->is_string()) {
            broker_name = it->get<std::string>();
        } else {
            log_->warn("[CONFIG] 'broker' no es un texto ({}), sin broker configurado", it->dump());
        }
    }
    market_name = "NASDAQ";
    if (auto it = config.find("market"); it != config.end()) {
        if (it->is_string()) {
            market_name = it->get<std::string>();
        } else {
            log_->warn("[CONFIG] 'market' no es un texto ({}), usando NASDAQ", it->dump());
        }
    }
    if (auto it = config.find("broker_config"); it != config.end() && !it->is_object()) {
        log_->warn("[CONFIG] 'broker_config' no es un objeto, usando la configuracion vacia");
    }
    risk_selector_level = read_risk_selector_level(config);
    server_url = TandrelConfig::get_server_url(market_name);
    log_->info("[MARKET] Mercado: {} -> {}", market_name, server_url);
}

}  // namespace tandrel::app
