// TradingTandrel's configuration flow: loading (with the migration of earlier layouts and the
// version upgrade), the start menu, the first-run wizard, the market menu and the broker
// settings.
#include <charconv>
#include <regex>

#include <fmt/format.h>

#include "app/config_file.h"
#include "app/console_text.h"
#include "app/process_control.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"
#include "model/trading_types.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/json_read.h"
#include "platform/text.h"

namespace tandrel::app {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A whole number as Python's int() reads a trimmed text: optional sign, digits, single
// underscores between digits. Values beyond long long count as "a number, out of range".
struct ParsedNumber {
    bool is_number = false;
    std::optional<long long> value;
};

ParsedNumber parse_whole_number(const std::string& text) {
    static const std::regex form(R"([+-]?[0-9]+(_[0-9]+)*)");
    if (!std::regex_match(text, form)) return {};
    std::string digits;
    for (char c : text) {
        if (c != '_' && c != '+') digits += c;
    }
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return {true, std::nullopt};
    return {true, v};
}

std::optional<std::size_t> menu_index(const std::string& text, std::size_t count) {
    const ParsedNumber n = parse_whole_number(text);
    if (!n.value || *n.value < 1 || static_cast<unsigned long long>(*n.value) > count) return std::nullopt;
    return static_cast<std::size_t>(*n.value - 1);
}

using platform::lower;


// A configuration value shown in a line: a text as it is, anything else as JSON.
std::string value_text(const ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Loading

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
    } catch (const ConfigFileUnreadable& e) {
        log_->error("Error loading config: {}", e.what());
        keep_unreadable_config_aside();
        create_new_config();
    } catch (const std::exception& e) {
        log_->error("Error loading config: {}", e.what());
        create_new_config();
    }
}

void TradingTandrel::migrate_earlier_layout() {
    const fs::path old_path = TandrelConfig::get_base_path() / std::string(TandrelConfig::CONFIG_FILE);
    const fs::path new_path = TandrelConfig::get_config_path();
    std::error_code ec;
    if (!fs::exists(old_path, ec) || fs::exists(new_path, ec)) return;
    log_->info("[MIGRATE] Migrando configuracion antigua...");
    try {
        ordered_json old_config = read_config_file(old_path);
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
        const std::string error = write_config_file(new_path, old_config, unmoved);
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
    config = read_config_file(TandrelConfig::get_config_path());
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

    // Steps 8 and 9.
    log_->info("[OK] Configuration loaded");
    auto_register_with_server();
    show_start_menu();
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
    server_url = TandrelConfig::get_server_url(market_name);
    log_->info("[MARKET] Mercado: {} -> {}", market_name, server_url);
}

// ---------------------------------------------------------------------------------------------
// Start menu

void TradingTandrel::show_start_menu() {
    std::string broker_shown = "None";
    if (auto it = config.find("broker"); it != config.end() && !it->is_null()) broker_shown = value_text(*it);

    print();
    print("[STATS] Configuracion actual:");
    print("   Mercado: " + TandrelConfig::market_display(market_name));
    print("   Broker:  " + broker_shown);
    print("   Token:   " + masked_token(token));
    print();
    print("Que deseas hacer?");
    print("   1. Continuar con esta configuracion");
    print("   2. Cambiar broker");
    print("   3. Ver mi token completo");
    print("   4. Cambiar mercado");
    print();
    print("   [WARN] SECURITY: El token es permanente y no se puede resetear");
    try {
        while (true) {
            const std::string choice = ask("\nOpcion (1-4): ");
            if (start_menu_choice(choice)) return;
        }
    } catch (const UserInterrupt&) {
        print("\n\n[WARN] Saliendo...\n");
        throw ProcessExit{0};
    }
}

bool TradingTandrel::start_menu_choice(const std::string& choice) {
    if (choice == "1") return true;
    if (choice == "2") {
        print("\n[UPDATE] Reconfigurando broker...\n");
        const std::string chosen = choose_broker_for_menu();
        ordered_json broker_config = setup_broker_config(chosen);
        config["broker"] = chosen;
        config["broker_config"] = broker_config;
        broker_name = chosen;
        save_config();
        print("\n[OK] Broker actualizado!\n");
        return true;
    }
    if (choice == "3") {
        bool goes_on = false;
        start_menu_show_token(goes_on);
        if (goes_on) return true;
        ask("[PAUSE] Presiona Enter para volver al menu...");
        return false;
    }
    if (choice == "4") {
        print("\n[UPDATE] Reconfigurando mercado...\n");
        const std::string key = _select_market();
        market_name = key;
        server_url = TandrelConfig::get_server_url(key);
        config["market"] = key;
        save_config();
        print("\n[OK] Mercado actualizado: " + TandrelConfig::market_display(key) + "\n");
        return true;
    }
    print("[ERROR] Opcion invalida, intenta de nuevo");
    return false;
}

std::string TradingTandrel::choose_broker_for_menu() {
    const std::vector<std::string> names = brokers_->get_available_brokers();
    print("[STATS] Available brokers:");
    for (std::size_t i = 0; i < names.size(); ++i) print(fmt::format("   {}. {}", i + 1, names[i]));
    while (true) {
        const std::string answer = ask("\nSelect broker (number): ");
        if (auto index = menu_index(answer, names.size())) return names[*index];
        print("[ERROR] Invalid choice, try again");
    }
}

void TradingTandrel::start_menu_show_token(bool& goes_on) {
    print();
    print(rule());
    print("[ID] TU TOKEN PERMANENTE");
    print(rule());
    print("\n" + token + "\n");
    print("[TIP] Copia este token y pegalo en el bot de Telegram");
    print("   para vincular tu cuenta.\n");
    if (!services_.dialogs) return;
    const std::string answer = lower(ask("Abrir en ventana grafica? (y/n): "));
    if (answer != "y") return;
    print();
    print(rule('=', 70));
    print("[WARN] PARA CONTINUAR CON EL PROCESO DEBE CERRAR LA VENTANA");
    print("   DEL TOKEN ID DANDOLE AL BOTON CONTINUAR");
    print(rule('=', 70));
    print();
    wait(std::chrono::seconds(1));
    try {
        services_.dialogs->show_first_time_setup(token);
    } catch (const std::exception& e) {
        log_->debug("GUI not available: {}", e.what());
        return;
    }
    print("\n[SEARCH] Verificando estado de registro...");
    if (check_if_registered()) {
        print("[OK] Ya estas registrado y vinculado");
        print("[OK] Continuando con el broker...\n");
        goes_on = true;
    } else {
        print("[WARN] Aun no estas vinculado en Telegram");
        print("   Vincula tu token primero eligiendo opcion 1\n");
    }
}

// ---------------------------------------------------------------------------------------------
// First-run wizard

void TradingTandrel::create_new_config() {
    bool console_only = false;
    // Step 1: terms.
    bool accepted = false;
    if (services_.dialogs) {
        log_->info("[OK] GUI disponible");
        try {
            accepted = services_.dialogs->show_disclaimer();
        } catch (const std::exception& e) {
            log_->error("Error con GUI: {}", e.what());
            console_only = true;
            accepted = show_disclaimer();
        }
    } else {
        log_->warn("[WARN] GUI no disponible, usando modo texto");
        accepted = show_disclaimer();
    }
    if (!accepted) {
        print("\n[WARN] Setup cancelled. Exiting...\n");
        throw ProcessExit{0};
    }

    // Step 2: the token (a held one is kept: it never changes).
    obtain_token();

    // Step 3: initial registration.
    print("\n[SIGNAL] Registrando token en servidor...");
    switch (initial_registration()) {
        case InitialRegistration::registered: print("[OK] Token registrado correctamente"); break;
        case InitialRegistration::refused: print("[WARN] No se pudo registrar token, pero puedes continuar"); break;
        case InitialRegistration::no_connection: print("[WARN] Sin conexion al servidor, pero puedes continuar"); break;
    }

    // Steps 4 and 5.
    wizard_token_display(console_only);
    wizard_update_check();

    // Step 6: market.
    market_name = _select_market();
    server_url = TandrelConfig::get_server_url(market_name);

    // Steps 7 and 8: broker.
    broker_name = wizard_choose_broker(console_only);
    ordered_json broker_config = setup_broker_config(broker_name);

    // Step 9.
    config = ordered_json::object();
    config["market"] = market_name;
    config["broker"] = broker_name;
    config["broker_config"] = broker_config;
    config["created_at"] = model::now_iso_utc();
    config["version"] = std::string(TandrelConfig::VERSION);
    save_config();

    // Step 10.
    print("\n[OK] Configuration saved!");
    print("\n[MOBILE] NEXT STEPS:");
    print("   1. Open Telegram and find the bot");
    print("   2. Send your token: " + token);
    print("   3. Complete registration");
    print("   4. Restart this bot");
    print();
}

void TradingTandrel::wizard_token_display(bool console_only) {
    if (services_.dialogs && !console_only) {
        try {
            services_.dialogs->show_first_time_setup(token);
            return;
        } catch (const std::exception& e) {
            log_->error("Error mostrando GUI: {}", e.what());
        }
    }
    clear_console(*console_, services_.clear_screen);
    print();
    print(rule());
    print("[TARGET] FIRST TIME SETUP - Trading Tandrel");
    print(rule());
    print();
    print("[ID] Your permanent token: " + token);
    print();
    print("[WARN] IMPORTANT: Save this token, you'll need it for Telegram registration");
    print();
    ask("[PAUSE] Presiona Enter para continuar...");
}

void TradingTandrel::wizard_update_check() {
    print("[UPDATE] Verificando actualizaciones...");
    try {
        if (!services_.updates.check_for_update) {
            throw std::runtime_error("self-update is not part of this build");
        }
        if (!services_.updates.check_for_update(server_url, token, TandrelConfig::VERSION)) {
            print("[OK] Bot actualizado");
            return;
        }
    } catch (const std::exception& e) {
        log_->debug("[UPDATE] No se pudo verificar actualizaciones: {}", e.what());
        print("[WARN] Sin conexion para verificar actualizaciones, continuando...");
        return;
    }
    print();
    print(rule());
    print("    ACTUALIZANDO...");
    print(rule());
    print("   Nueva version disponible. Actualizando automaticamente...");
    bool applied = false;
    try {
        applied = services_.updates.apply_update && services_.updates.apply_update();
    } catch (const std::exception& e) {
        log_->debug("[UPDATE] Error aplicando la actualizacion: {}", e.what());
    }
    if (!applied) return;
    print("\n[UPDATE] Bot reiniciandose con la nueva version...");
    console_->sleep_for(std::chrono::seconds(2));
    if (services_.updates.end_process) services_.updates.end_process();
    throw ProcessExit{0};
}

void TradingTandrel::print_broker_list(const std::vector<std::string>& names, bool with_token_entry) {
    print("Available brokers:");
    for (std::size_t i = 0; i < names.size(); ++i) print(fmt::format("   {}. {}", i + 1, names[i]));
    if (with_token_entry) print(fmt::format("   {}. [KEY] Ver mi token de registro", names.size() + 1));
}

void TradingTandrel::print_registration_token_block() {
    print();
    print(rule());
    print("[ID] TU TOKEN DE REGISTRO");
    print(rule());
    print("\n" + token + "\n");
    print("[TIP] Guarda este token. Lo necesitaras para registrarte");
    print("   en el bot de Telegram.\n");
    print(rule());
    ask("[PAUSE] Presiona Enter para continuar...");
}

std::string TradingTandrel::wizard_choose_broker(bool console_only) {
    const std::vector<std::string> names = brokers_->get_available_brokers();
    try {
        while (true) {
            clear_console(*console_, services_.clear_screen);
            print();
            print(rule());
            print("[STATS] BROKER SELECTION");
            print(rule());
            print();
            print_broker_list(names, true);
            while (true) {
                const std::string answer = ask("\nSelect broker (number): ");
                if (auto index = menu_index(answer, names.size() + 1)) {
                    if (*index < names.size()) return names[*index];
                    bool shown = false;
                    if (services_.dialogs && !console_only) {
                        try {
                            services_.dialogs->show_first_time_setup(token);
                            shown = true;
                        } catch (const std::exception& e) {
                            log_->error("Error mostrando GUI: {}", e.what());
                        }
                    }
                    if (!shown) print_registration_token_block();
                    break;  // the list again
                }
                print("[ERROR] Invalid choice, try again");
            }
        }
    } catch (const UserInterrupt&) {
        print("\n\n[WARN] Setup cancelled by user\n");
        throw ProcessExit{0};
    }
}

// ---------------------------------------------------------------------------------------------
// Market menu and broker settings

std::string TradingTandrel::_select_market() {
    clear_console(*console_, services_.clear_screen);
    print();
    print(rule());
    print("[MARKET] SELECCION DE MERCADO");
    print(rule());
    print();
    std::vector<const server::MarketInfo*> active;
    for (const auto& market : TandrelConfig::MARKET_CONFIG()) {
        if (market.status == "active") {
            active.push_back(&market);
            print(fmt::format("   {}. {}", active.size(), market.display));
        } else {
            print(fmt::format("      {}  [Proximamente]", market.display));
        }
    }
    print();
    while (true) {
        auto answer = console_->read_line("Elija un numero: ");
        if (!answer) {
            print("\n\n[WARN] Cancelado por el usuario\n");
            throw ProcessExit{0};
        }
        const ParsedNumber n = parse_whole_number(*answer);
        if (!n.is_number) {
            print("[ERROR] Introduce un numero valido");
            continue;
        }
        if (!n.value || *n.value < 1 || static_cast<unsigned long long>(*n.value) > active.size()) {
            print(fmt::format("[ERROR] Elija entre 1 y {}", active.size()));
            continue;
        }
        const server::MarketInfo& chosen = *active[static_cast<std::size_t>(*n.value - 1)];
        print(fmt::format("\n[OK] Mercado seleccionado: {}\n", chosen.display));
        return std::string(chosen.key);
    }
}

ordered_json TradingTandrel::setup_broker_config(const std::string& name) {
    if (name == "ibkr") {
        print("\n[STATS] IBKR Auto-Configuration");
        print(rule());
        print("[ROCKET] El adaptador de IBKR se configurara automaticamente");
        print("[LIST] Detectara:");
        print("   - Puerto (Paper vs Live)");
        print("   - Account ID");
        print("   - Trading mode");
        print(rule());
        return ordered_json{{"auto_start", true}, {"auto_detect", true}};
    }
    if (name == "mt5") {
        print();
        print(rule());
        print("[MT5] MetaTrader 5");
        print(rule());
        print();
        print("El bot se conectará automaticamente a tu sesión de MT5.");
        print("Solo necesitas tener MetaTrader 5 abierto y logueado.");
        print();
        print("Brokers soportados: Pepperstone, IC Markets, XM, Admiral");
        print(rule());
        return ordered_json::object();
    }
    if (name == "multi") {
        print();
        print(rule());
        print("[MULTI] MODO MULTI-BROKER (IBKR + MT5)");
        print(rule());
        print();
        print(" Este modo permite operar en IBKR y MT5 SIMULTANEAMENTE.");
        print(" Las senales se ejecutaran en AMBOS brokers al mismo tiempo.");
        print();
        print(" REQUISITOS:");
        print("   - IB Gateway/TWS abierto y logueado");
        print("   - MetaTrader 5 abierto y logueado");
        print();
        print(" VENTAJAS:");
        print("   - Diversificacion entre brokers");
        print("   - Si un broker falla, el otro continua");
        print(rule());
        ask("\n[PAUSE] Presiona Enter para continuar...");
        ordered_json config_multi;
        config_multi["brokers"] = ordered_json::array({"ibkr", "mt5"});
        config_multi["execution_mode"] = "all";
        config_multi["continue_on_failure"] = true;
        config_multi["ibkr_config"] = ordered_json{{"auto_start", true}, {"auto_detect", true}};
        config_multi["mt5_config"] = ordered_json::object();
        return config_multi;
    }
    return ordered_json::object();
}

}  // namespace tandrel::app
