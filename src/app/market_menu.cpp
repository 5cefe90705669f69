#include "app/market_menu.h"

#include <vector>

#include <fmt/format.h>

#include "app/menu_answers.h"
#include "app/process_control.h"
#include "app/tandrel_config.h"
#include "platform/text.h"

namespace tandrel::app {

std::string select_market(platform::Prompt& prompt) {
    prompt.clear();
    prompt.show("");
    prompt.show(platform::rule());
    prompt.show("[MARKET] SELECCION DE MERCADO");
    prompt.show(platform::rule());
    prompt.show("");
    std::vector<const server::MarketInfo*> active;
    for (const auto& market : TandrelConfig::MARKET_CONFIG()) {
        if (market.status == "active") {
            active.push_back(&market);
            prompt.show(fmt::format("   {}. {}", active.size(), market.display));
        } else {
            prompt.show(fmt::format("      {}  [Proximamente]", market.display));
        }
    }
    prompt.show("");
    while (true) {
        auto answer = prompt.ask("Elija un numero: ");
        if (!answer) {
            prompt.show("\n\n[WARN] Cancelado por el usuario\n");
            throw ProcessExit{0};
        }
        const ParsedNumber n = parse_whole_number(*answer);
        if (!n.is_number) {
            prompt.show("[ERROR] Introduce un numero valido");
            continue;
        }
        if (!n.value || *n.value < 1 || static_cast<unsigned long long>(*n.value) > active.size()) {
            prompt.show(fmt::format("[ERROR] Elija entre 1 y {}", active.size()));
            continue;
        }
        const server::MarketInfo& chosen = *active[static_cast<std::size_t>(*n.value - 1)];
        prompt.show(fmt::format("\n[OK] Mercado seleccionado: {}\n", chosen.display));
        return std::string(chosen.key);
    }
}

}  // namespace tandrel::app
