#include "app/first_run_wizard.h"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "app/menu_answers.h"
#include "app/process_control.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"
#include "model/trading_types.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::app {

using nlohmann::ordered_json;
using platform::rule;

FirstRunWizard::FirstRunWizard(TradingTandrel& app, platform::Prompt& prompt)
    : app_(app), prompt_(prompt), log_(platform::get_logger("tandrel")) {}

void FirstRunWizard::run() {
    // Step 1: terms.
    if (!accept_terms()) {
        print("\n[WARN] Setup cancelled. Exiting...\n");
        throw ProcessExit{0};
    }

    // Step 2: the token (a held one is kept: it never changes).
    app_.obtain_token();

    // Step 3: initial registration.
    register_token();

    // Steps 4 and 5.
    show_token();
    check_for_update();

    // Step 6: market.
    app_.market_name = app_._select_market();
    app_.server_url = TandrelConfig::get_server_url(app_.market_name);

    // Steps 7 and 8: broker.
    app_.broker_name = choose_broker();
    const ordered_json broker_config = app_.setup_broker_config(app_.broker_name);

    // Step 9.
    save_configuration(broker_config);

    // Step 10.
    print_next_steps();
}

bool FirstRunWizard::accept_terms() {
    model::DesktopDialogs* dialogs = app_.services().dialogs;
    if (!dialogs) {
        log_->warn("[WARN] GUI no disponible, usando modo texto");
        return app_.show_disclaimer();
    }
    log_->info("[OK] GUI disponible");
    try {
        return dialogs->show_disclaimer();
    } catch (const std::exception& e) {
        log_->error("Error con GUI: {}", e.what());
        console_only_ = true;
        return app_.show_disclaimer();
    }
}

void FirstRunWizard::register_token() {
    print("\n[SIGNAL] Registrando token en servidor...");
    switch (app_.initial_registration()) {
        case InitialRegistration::registered: print("[OK] Token registrado correctamente"); break;
        case InitialRegistration::refused: print("[WARN] No se pudo registrar token, pero puedes continuar"); break;
        case InitialRegistration::no_connection: print("[WARN] Sin conexion al servidor, pero puedes continuar"); break;
    }
}

bool FirstRunWizard::token_window_shown() {
    model::DesktopDialogs* dialogs = app_.services().dialogs;
    if (!dialogs || console_only_) return false;
    try {
        dialogs->show_first_time_setup(app_.token);
        return true;
    } catch (const std::exception& e) {
        log_->error("Error mostrando GUI: {}", e.what());
        return false;
    }
}

void FirstRunWizard::show_token() {
    if (token_window_shown()) return;
    prompt_.clear();
    print();
    print(rule());
    print("[TARGET] FIRST TIME SETUP - Trading Tandrel");
    print(rule());
    print();
    print("[ID] Your permanent token: " + app_.token);
    print();
    print("[WARN] IMPORTANT: Save this token, you'll need it for Telegram registration");
    print();
    ask("[PAUSE] Presiona Enter para continuar...");
}

void FirstRunWizard::check_for_update() {
    const UpdateCalls& updates = app_.services().updates;
    print("[UPDATE] Verificando actualizaciones...");
    try {
        if (!updates.check_for_update) {
            throw std::runtime_error("self-update is not part of this build");
        }
        if (!updates.check_for_update(app_.server_url, app_.token, TandrelConfig::VERSION)) {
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
        applied = updates.apply_update && updates.apply_update();
    } catch (const std::exception& e) {
        log_->debug("[UPDATE] Error aplicando la actualizacion: {}", e.what());
    }
    if (!applied) return;
    print("\n[UPDATE] Bot reiniciandose con la nueva version...");
    prompt_.pause(std::chrono::seconds(2));
    if (updates.end_process) updates.end_process();
    throw ProcessExit{0};
}

void FirstRunWizard::print_broker_list(const std::vector<std::string>& names) {
    print("Available brokers:");
    for (std::size_t i = 0; i < names.size(); ++i) print(fmt::format("   {}. {}", i + 1, names[i]));
    print(fmt::format("   {}. [KEY] Ver mi token de registro", names.size() + 1));
}

void FirstRunWizard::print_registration_token_block() {
    print();
    print(rule());
    print("[ID] TU TOKEN DE REGISTRO");
    print(rule());
    print("\n" + app_.token + "\n");
    print("[TIP] Guarda este token. Lo necesitaras para registrarte");
    print("   en el bot de Telegram.\n");
    print(rule());
    ask("[PAUSE] Presiona Enter para continuar...");
}

std::string FirstRunWizard::choose_broker() {
    const std::vector<std::string> names = app_.brokers().get_available_brokers();
    try {
        while (true) {
            prompt_.clear();
            print();
            print(rule());
            print("[STATS] BROKER SELECTION");
            print(rule());
            print();
            print_broker_list(names);
            while (true) {
                const std::string answer = ask("\nSelect broker (number): ");
                if (auto index = menu_index(answer, names.size() + 1)) {
                    if (*index < names.size()) return names[*index];
                    if (!token_window_shown()) print_registration_token_block();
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

void FirstRunWizard::save_configuration(const ordered_json& broker_config) {
    ordered_json& config = app_.config;
    config = ordered_json::object();
    config["market"] = app_.market_name;
    config["broker"] = app_.broker_name;
    config["broker_config"] = broker_config;
    config["created_at"] = model::now_iso_utc();
    config["version"] = std::string(TandrelConfig::VERSION);
    app_.save_config();
}

void FirstRunWizard::print_next_steps() {
    print("\n[OK] Configuration saved!");
    print("\n[MOBILE] NEXT STEPS:");
    print("   1. Open Telegram and find the bot");
    print("   2. Send your token: " + app_.token);
    print("   3. Complete registration");
    print("   4. Restart this bot");
    print();
}

void FirstRunWizard::print(std::string_view line) { prompt_.show(line); }

std::string FirstRunWizard::ask(std::string_view question) { return answer_or_interrupt(prompt_, question); }

}  // namespace tandrel::app
