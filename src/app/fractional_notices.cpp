#include "app/fractional_notices.h"

#include <exception>

#include "model/capabilities.h"
#include "model/fractional_sizing.h"
#include "platform/log.h"
#include "platform/pyformat.h"

namespace tandrel::app {

namespace {

constexpr const char* CURRENCY = "USD";

std::string capital_text(double value) { return platform::pyfmt(value, ",.2f"); }
std::string threshold_text() { return platform::pyfmt(model::FRACTIONAL_MODE_THRESHOLD_USD, ",.0f"); }

}  // namespace

FractionalNotices::FractionalNotices(model::DesktopDialogs* dialogs)
    : dialogs_(dialogs), log_(platform::get_logger("tandrel")) {}

void FractionalNotices::check(const std::string& broker_name, model::BrokerAdapter& broker) {
    if (broker_name != "multi") {
        check_broker(broker_name, broker);
        return;
    }
    const auto* multi = model::capability<model::MultiBroker>(&broker);
    if (!multi) return;
    for (const auto& [key, adapter] : multi->brokers()) {
        if (!adapter || !adapter->is_connected()) continue;
        try {
            check_broker(key, *adapter);
        } catch (const std::exception& e) {
            log_->warn("[FRACTIONAL] Error comprobando {}: {}", key, e.what());
        }
    }
}

void FractionalNotices::check_broker(const std::string& key, model::BrokerAdapter& adapter) {
    if (key != "ibkr" && key != "mt5") return;
    const auto info = adapter.get_account_info();
    if (!info) return;
    const double capital = info->balance > 0.0 ? info->balance : info->buying_power;
    if (!model::is_fractional_mode(capital)) return;
    if (!dialogs_) {
        log_->warn("[FRACTIONAL] Sin ventanas de escritorio: se omite el aviso de modo fraccionario ({})", key);
        return;
    }
    if (key == "ibkr") {
        show_ibkr_notice(capital);
    } else {
        show_mt5_notice(adapter, capital);
    }
}

void FractionalNotices::show_ibkr_notice(double capital) {
    log_->info("[FRACTIONAL] IBKR con capital ${} < ${} -- mostrando aviso", capital_text(capital), threshold_text());
    try {
        dialogs_->show_fractional_ibkr_notice(capital, model::FRACTIONAL_MODE_THRESHOLD_USD, CURRENCY);
    } catch (const std::exception& e) {
        log_->warn("[FRACTIONAL] Error mostrando aviso IBKR: {}", e.what());
    }
}

void FractionalNotices::show_mt5_notice(model::BrokerAdapter& adapter, double capital) {
    // An adapter without the probe counts as supporting fractional lots.
    bool supported = true;
    if (auto* probe = model::capability<model::FractionalSupportProbe>(&adapter)) {
        try {
            supported = probe->check_broker_supports_fractional();
        } catch (const std::exception& e) {
            log_->warn("[FRACTIONAL] Error sondeando soporte fraccionario MT5: {}", e.what());
            return;
        }
    }
    if (supported) return;
    std::string name;
    if (const auto* account = model::capability<model::Mt5Account>(&adapter)) name = account->server();
    if (name.empty()) name = "tu broker MT5";
    log_->info("[FRACTIONAL] MT5 ({}) con capital ${} < ${} y SIN soporte de lotes fraccionarios -- mostrando aviso",
               name, capital_text(capital), threshold_text());
    try {
        dialogs_->show_fractional_mt5_unsupported_notice(name, std::nullopt, capital,
                                                         model::FRACTIONAL_MODE_THRESHOLD_USD, CURRENCY);
    } catch (const std::exception& e) {
        log_->warn("[FRACTIONAL] Error mostrando aviso MT5: {}", e.what());
    }
}

}  // namespace tandrel::app
