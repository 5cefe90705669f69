#include "app/start_menu.h"

#include <exception>

#include <fmt/format.h>

#include "app/menu_answers.h"
#include "app/process_control.h"
#include "app/risk_selector_setting.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::app {

using nlohmann::ordered_json;
using platform::rule;

StartMenu::StartMenu(TradingTandrel& app, platform::Prompt& prompt)
    : app_(app), prompt_(prompt), log_(platform::get_logger("tandrel")) {}

void StartMenu::show() {
    try {
        show_configuration();
        while (true) {
            const std::string choice = ask("\nOpcion (1-4): ");
            try {
                if (choose(choice)) return;
            } catch (const std::exception& e) {
                log_->error("[ERROR] La opcion {} del menu fallo: {}", choice, e.what());
                print(fmt::format("\n[ERROR] No se pudo completar la opcion {}: {}", choice, e.what()));
                show_configuration();
            }
        }
    } catch (const UserInterrupt&) {
        print("\n\n[WARN] Saliendo...\n");
        throw ProcessExit{0};
    }
}

void StartMenu::show_configuration() {
    std::string broker_shown = "None";
    if (auto it = app_.config.find("broker"); it != app_.config.end() && !it->is_null()) {
        broker_shown = value_text(*it);
    }
    print();
    print("[STATS] Configuracion actual:");
    print("   Mercado: " + TandrelConfig::market_display(app_.market_name));
    print("   Broker:  " + broker_shown);
    print("   Token:   " + TradingTandrel::masked_token(app_.token));
    print("   Selector de riesgo: " + risk_selector_summary(app_.risk_selector_level));
    print();
    print("Que deseas hacer?");
    print("   1. Continuar con esta configuracion");
    print("   2. Cambiar broker");
    print("   3. Ver mi token completo");
    print("   4. Cambiar mercado");
    print();
    print("   [WARN] SECURITY: El token es permanente y no se puede resetear");
}

bool StartMenu::choose(const std::string& choice) {
    if (choice == "1") return true;
    if (choice == "2") {
        change_broker();
        return true;
    }
    if (choice == "3") {
        if (show_token()) return true;
        ask("[PAUSE] Presiona Enter para volver al menu...");
        return false;
    }
    if (choice == "4") {
        change_market();
        return true;
    }
    print("[ERROR] Opcion invalida, intenta de nuevo");
    return false;
}

void StartMenu::change_broker() {
    print("\n[UPDATE] Reconfigurando broker...\n");
    const std::string chosen = choose_broker();
    ordered_json broker_config = app_.setup_broker_config(chosen);
    app_.config["broker"] = chosen;
    app_.config["broker_config"] = broker_config;
    app_.broker_name = chosen;
    app_.save_config();
    print("\n[OK] Broker actualizado!\n");
}

void StartMenu::change_market() {
    print("\n[UPDATE] Reconfigurando mercado...\n");
    const std::string key = app_._select_market();
    app_.market_name = key;
    app_.server_url = TandrelConfig::get_server_url(key);
    app_.config["market"] = key;
    app_.save_config();
    print("\n[OK] Mercado actualizado: " + TandrelConfig::market_display(key) + "\n");
}

std::string StartMenu::choose_broker() {
    const std::vector<std::string> names = app_.brokers().get_available_brokers();
    print("[STATS] Available brokers:");
    for (std::size_t i = 0; i < names.size(); ++i) print(fmt::format("   {}. {}", i + 1, names[i]));
    while (true) {
        const std::string answer = ask("\nSelect broker (number): ");
        if (auto index = menu_index(answer, names.size())) return names[*index];
        print("[ERROR] Invalid choice, try again");
    }
}

bool StartMenu::show_token() {
    print();
    print(rule());
    print("[ID] TU TOKEN PERMANENTE");
    print(rule());
    print("\n" + app_.token + "\n");
    print("[TIP] Copia este token y pegalo en el bot de Telegram");
    print("   para vincular tu cuenta.\n");
    model::DesktopDialogs* dialogs = app_.services().dialogs;
    if (!dialogs) return false;
    const std::string answer = platform::lower(ask("Abrir en ventana grafica? (y/n): "));
    if (answer != "y") return false;
    print();
    print(rule('=', 70));
    print("[WARN] PARA CONTINUAR CON EL PROCESO DEBE CERRAR LA VENTANA");
    print("   DEL TOKEN ID DANDOLE AL BOTON CONTINUAR");
    print(rule('=', 70));
    print();
    if (!prompt_.pause(std::chrono::seconds(1))) throw UserInterrupt{};
    try {
        dialogs->show_first_time_setup(app_.token);
    } catch (const std::exception& e) {
        log_->debug("GUI not available: {}", e.what());
        return false;
    }
    print("\n[SEARCH] Verificando estado de registro...");
    if (app_.check_if_registered()) {
        print("[OK] Ya estas registrado y vinculado");
        print("[OK] Continuando con el broker...\n");
        return true;
    }
    print("[WARN] Aun no estas vinculado en Telegram");
    print("   Vincula tu token primero eligiendo opcion 1\n");
    return false;
}

void StartMenu::print(std::string_view line) { prompt_.show(line); }

std::string StartMenu::ask(std::string_view question) { return answer_or_interrupt(prompt_, question); }

}  // namespace tandrel::app
