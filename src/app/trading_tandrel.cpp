#include "app/trading_tandrel.h"

#include "app/broker_settings.h"
#include "app/console_text.h"
#include "app/first_run_wizard.h"
#include "app/market_menu.h"
#include "app/process_control.h"
#include "app/start_menu.h"
#include "app/tandrel_config.h"
#include "model/broker_errors.h"
#include "model/capabilities.h"
#include "model/config_file.h"
#include "platform/console_prompt.h"
#include "platform/log.h"

namespace tandrel::app {

TradingTandrel::TradingTandrel(TradingTandrelServices services) : services_(std::move(services)) {
    console_ = services_.console ? services_.console : &platform::console();
    if (services_.prompt) {
        prompt_ = services_.prompt;
    } else {
        owned_prompt_ = std::make_unique<platform::ConsolePrompt>(*console_, services_.clear_screen);
        prompt_ = owned_prompt_.get();
    }
    if (services_.http) {
        http_ = services_.http;
    } else {
        owned_http_ = platform::make_http_client({TandrelConfig::HTTP_COMPRESSION()});
        http_ = owned_http_.get();
    }
    credentials_ = services_.credentials ? services_.credentials : &SecureCredentialManager::instance();
    brokers_ = services_.brokers ? services_.brokers : &BrokerFactory::instance();
    disclaimer_ = std::make_unique<DisclaimerRecord>(
        *console_, *http_,
        services_.disclaimer_places ? services_.disclaimer_places : DisclaimerRecord::default_places,
        services_.clear_screen);
    log_ = platform::get_logger("tandrel");

    server_url = TandrelConfig::SERVER_URL();
    running = true;
    risk_protection = std::make_unique<safety::RiskProtectionManager>();

    load_config();
    initialize_components();
    log_->info("[BOT] Trading Tandrel v{} initialized", TandrelConfig::VERSION);
}

TradingTandrel::~TradingTandrel() = default;

void TradingTandrel::initialize_components() {
    if (token.empty()) return;
    // A one-off call before the session starts: with connections of its own, none of its idle
    // connections is later handed to a report or a mark.
    platform::HttpClient* update_http = services_.http;
    if (!update_http) {
        update_http_ = platform::make_http_client();
        update_http = update_http_.get();
    }
    update_manager = std::make_unique<UpdateManager>(*update_http, server_url, token, services_.update_settings);
    if (!broker_name.empty()) initialize_broker();
}

void TradingTandrel::initialize_broker() {
    try {
        nlohmann::json broker_config = nlohmann::json::object();
        if (auto it = config.find("broker_config"); it != config.end() && it->is_object()) {
            broker_config = nlohmann::json::parse(it->dump());
        }
        broker = brokers_->create_broker(broker_name, broker_config, console_->stop_token());
        log_->info("[OK] Broker adapter created: {}", broker_name);
        broker_account_id = get_broker_account_id();
        if (broker_account_id) log_->info("[OK] Broker account ID: {}", *broker_account_id);
    } catch (const model::BrokerConfigError& e) {
        // The user has to mend the file: say what is wrong where they look.
        broker.reset();
        log_->error("Error creating broker adapter: {}", e.what());
        print(std::string("[ERROR] ") + e.what());
    } catch (const std::exception& e) {
        broker.reset();
        log_->error("Error creating broker adapter: {}", e.what());
    }
}

std::optional<std::string> TradingTandrel::get_broker_account_id() {
    if (!broker) return std::nullopt;
    try {
        if (const auto* ibkr = model::capability<model::IbkrSession>(*broker)) {
            std::string id = ibkr->account_id();
            if (!id.empty()) return id;
        }
        if (const auto* mt5 = model::capability<model::Mt5Account>(*broker)) {
            if (auto login = mt5->login(); login && *login != 0) return std::to_string(*login);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        log_->debug("Could not get broker account ID: {}", e.what());
        return std::nullopt;
    }
}

void TradingTandrel::show_start_menu() { StartMenu(*this, *prompt_).show(); }

void TradingTandrel::create_new_config() { FirstRunWizard(*this, *prompt_).run(); }

std::string TradingTandrel::_select_market() { return select_market(*prompt_); }

nlohmann::ordered_json TradingTandrel::setup_broker_config(const std::string& name) {
    return broker_settings_for(*prompt_, name);
}

void TradingTandrel::save_config() {
    if (!token.empty() && !credentials_->save_credential("token", token)) {
        log_->error("[ERROR] No se pudo guardar el token en el almacen de credenciales");
    }
    _save_config_file();
}

void TradingTandrel::_save_config_file() {
    if (write_config()) log_->info("[OK] Configuration saved");
}

bool TradingTandrel::write_config() {
    try {
        const std::string error =
            model::write_config_file(TandrelConfig::get_config_path(), config, unmoved_file_token_);
        if (error.empty()) return true;
        log_->error("Error saving config: {}", error);
    } catch (const std::exception& e) {
        log_->error("Error saving config: {}", e.what());
    }
    return false;
}

InitialRegistration TradingTandrel::initial_registration() {
    try {
        if (services_.registration.initial_registration) return services_.registration.initial_registration(*this);
        log_->debug("[SIGNAL] Server session not wired: initial registration not sent");
    } catch (const std::exception& e) {
        log_->warn("[WARN] Error en registro inicial: {}", e.what());
    }
    return InitialRegistration::no_connection;
}

bool TradingTandrel::auto_register_with_server() {
    try {
        if (services_.registration.auto_register_with_server) {
            return services_.registration.auto_register_with_server(*this);
        }
        log_->debug("[SIGNAL] Server session not wired: automatic registration not sent");
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error in auto-registration: {}", e.what());
    }
    return false;
}

bool TradingTandrel::check_if_registered() {
    try {
        if (services_.registration.check_if_registered) return services_.registration.check_if_registered(*this);
        log_->debug("[SIGNAL] Server session not wired: registration not checked");
    } catch (const std::exception& e) {
        log_->debug("Error checking registration: {}", e.what());
    }
    return false;
}

bool TradingTandrel::show_disclaimer() { return disclaimer_->show_disclaimer(token, server_url); }

std::string TradingTandrel::_get_ip_address() { return disclaimer_->get_ip_address(); }

bool TradingTandrel::send_disclaimer_acceptance_to_server(const nlohmann::ordered_json& acceptance_record) {
    return disclaimer_->send_acceptance_to_server(acceptance_record, token, server_url);
}

void TradingTandrel::sync_pending_disclaimer() { disclaimer_->sync_pending_disclaimer(token, server_url); }

std::string TradingTandrel::masked_token(std::string_view t) {
    return first_chars(t, 8) + "..." + last_chars(t, 4);
}

void TradingTandrel::print(std::string_view line) { prompt_->show(line); }

}  // namespace tandrel::app
