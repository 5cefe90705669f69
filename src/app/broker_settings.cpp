#include "app/broker_settings.h"

#include "app/menu_answers.h"
#include "platform/text.h"

namespace tandrel::app {

using nlohmann::ordered_json;
using platform::rule;

namespace {

ordered_json ibkr_settings(platform::Prompt& prompt) {
    prompt.show("\n[STATS] IBKR Auto-Configuration");
    prompt.show(rule());
    prompt.show("[ROCKET] El adaptador de IBKR se configurara automaticamente");
    prompt.show("[LIST] Detectara:");
    prompt.show("   - Puerto (Paper vs Live)");
    prompt.show("   - Account ID");
    prompt.show("   - Trading mode");
    prompt.show(rule());
    return ordered_json{{"auto_start", true}, {"auto_detect", true}};
}

ordered_json mt5_settings(platform::Prompt& prompt) {
    prompt.show("");
    prompt.show(rule());
    prompt.show("[MT5] MetaTrader 5");
    prompt.show(rule());
    prompt.show("");
    prompt.show("El bot se conectará automaticamente a tu sesión de MT5.");
    prompt.show("Solo necesitas tener MetaTrader 5 abierto y logueado.");
    prompt.show("");
    prompt.show("Brokers soportados: Pepperstone, IC Markets, XM, Admiral");
    prompt.show(rule());
    return ordered_json::object();
}

ordered_json multi_broker_settings(platform::Prompt& prompt) {
    prompt.show("");
    prompt.show(rule());
    prompt.show("[MULTI] MODO MULTI-BROKER (IBKR + MT5)");
    prompt.show(rule());
    prompt.show("");
    prompt.show(" Este modo permite operar en IBKR y MT5 SIMULTANEAMENTE.");
    prompt.show(" Las senales se ejecutaran en AMBOS brokers al mismo tiempo.");
    prompt.show("");
    prompt.show(" REQUISITOS:");
    prompt.show("   - IB Gateway/TWS abierto y logueado");
    prompt.show("   - MetaTrader 5 abierto y logueado");
    prompt.show("");
    prompt.show(" VENTAJAS:");
    prompt.show("   - Diversificacion entre brokers");
    prompt.show("   - Si un broker falla, el otro continua");
    prompt.show(rule());
    answer_or_interrupt(prompt, "\n[PAUSE] Presiona Enter para continuar...");
    ordered_json config_multi;
    config_multi["brokers"] = ordered_json::array({"ibkr", "mt5"});
    config_multi["execution_mode"] = "all";
    config_multi["continue_on_failure"] = true;
    config_multi["ibkr_config"] = ordered_json{{"auto_start", true}, {"auto_detect", true}};
    config_multi["mt5_config"] = ordered_json::object();
    return config_multi;
}

}  // namespace

ordered_json broker_settings_for(platform::Prompt& prompt, const std::string& broker_name) {
    if (broker_name == "ibkr") return ibkr_settings(prompt);
    if (broker_name == "mt5") return mt5_settings(prompt);
    if (broker_name == "multi") return multi_broker_settings(prompt);
    return ordered_json::object();
}

}  // namespace tandrel::app
