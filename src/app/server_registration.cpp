#include "app/server_registration.h"

#include <exception>

#include "app/tandrel_config.h"
#include "model/trading_types.h"
#include "platform/host_info.h"
#include "platform/text.h"

namespace tandrel::app {

using nlohmann::ordered_json;
using platform::lower;
using platform::rule;
using platform::upper;

std::string account_mode_for(const std::string& broker_account_id) {
    if (broker_account_id.empty()) return "paper";
    const std::string id = upper(broker_account_id);
    if (id.rfind("DU", 0) == 0) return "paper";
    if (id.rfind("U", 0) == 0) return "real";
    if (lower(broker_account_id).find("demo") != std::string::npos) return "paper";
    return "paper";
}

std::string registration_account_mode(const model::BrokerAdapter* broker, const std::string& broker_account_id) {
    if (broker == nullptr) return account_mode_for(broker_account_id);
    return broker->get_trading_mode() == model::TradingMode::PAPER ? "paper" : "real";
}

bool registration_accepted(const server::Reply& reply) {
    return reply.ok() && reply.status != server::kAuthorizationRequiredStatus;
}

ServerRegistration::ServerRegistration(const SessionContext& context) : context_(context) {}

server::FullRegistration ServerRegistration::full_registration() const {
    const SessionView& host = context_.host;
    const std::string broker = host.broker_name();
    const std::string account_id = host.broker_account_id();
    server::FullRegistration r;
    r.token = host.master_token();
    r.hostname = platform::host_name();
    r.platform = platform::system_info().platform;
    if (!broker.empty()) r.broker = broker;
    r.broker_type = broker.empty() ? std::string("UNKNOWN") : upper(broker);
    r.broker_account_id = account_id.empty() ? std::string("unknown") : account_id;
    r.version = std::string(TandrelConfig::VERSION);
    r.timestamp = model::now_iso_utc();
    r.account_mode = registration_account_mode(host.broker(), account_id);
    if (!account_id.empty()) r.ibkr_id = account_id;
    return r;
}

server::AutomaticRegistration ServerRegistration::automatic_registration() const {
    const SessionView& host = context_.host;
    const std::string broker = host.broker_name();
    const std::string account_id = host.broker_account_id();
    server::AutomaticRegistration r;
    r.token = host.master_token();
    r.hostname = platform::host_name();
    r.platform = platform::system_info().platform;
    r.broker = broker.empty() ? std::string("unknown") : broker;
    r.version = std::string(TandrelConfig::VERSION);
    r.timestamp = model::now_iso_utc();
    if (!account_id.empty()) r.ibkr_id = account_id;
    return r;
}

server::InitialRegistration ServerRegistration::initial_registration_request() const {
    server::InitialRegistration r;
    r.token = context_.host.master_token();
    r.hostname = platform::host_name();
    r.platform = platform::system_info().platform;
    r.version = std::string(TandrelConfig::VERSION);
    r.timestamp = model::now_iso_utc();
    r.account_mode = "paper";
    return r;
}

server::TokenCheck ServerRegistration::token_check() const {
    return server::TokenCheck{context_.host.master_token(), context_.host.telegram_chat_id()};
}

bool ServerRegistration::register_with_server() {
    const auto& log = context_.log;
    SessionView& host = context_.host;
    try {
        const server::FullRegistration request = full_registration();
        const auto answer = context_.server().register_client(request);
        if (!answer.answered()) {
            log->error("Error registering with server: {}", no_answer_text(answer));
            return false;
        }
        if (registration_accepted(answer)) {
            if (!answer.data) {
                log->error("Error registering with server: answer is not JSON: {}", clip(answer.body, 200));
                return false;
            }
            const std::string& connection_token = answer.data->connection_token;
            if (!connection_token.empty()) {
                host.set_connection_token(connection_token);
                log->info("[OK] Connection token received: {}...", connection_token.substr(0, 12));
                const std::string broker = host.broker_name().empty() ? "unknown" : host.broker_name();
                host.save_credential("connection_token_" + broker, connection_token);
                ordered_json entry;
                entry["broker_account_id"] = request.broker_account_id;
                entry["account_mode"] = request.account_mode;
                host.record_broker_connection(broker, entry);
            } else {
                host.set_connection_token(host.master_token());
                log->info("[OK] Using master token (legacy mode)");
            }
            log->info("[OK] Registered with server ({})", request.broker_type);
            host.sync_pending_disclaimer();
            return true;
        }
        if (answer.status == server::kAuthorizationRequiredStatus) {
            const server::RegistrationAnswer data = answer.data.value_or(server::RegistrationAnswer{});
            if (data.status == "authorization_required") {
                log->warn("[AUTH] Esta cuenta de broker ya esta registrada en otro cliente");
                log->warn("[AUTH] Código de autorización: {}", data.authorization_code);
                log->warn("[AUTH] El propietario original debe autorizar la transferencia");
                print_authorization_block(request.broker_account_id, data.authorization_code);
            }
            return false;
        }
        log->error("Registration failed: {}", answer.status);
        return false;
    } catch (const std::exception& e) {
        log->error("Error registering with server: {}", e.what());
        return false;
    }
}

void ServerRegistration::print_authorization_block(const std::string& account_id, const std::string& code) const {
    for (const std::string& line :
         {std::string(), rule('='), std::string("[!] AUTORIZACION REQUERIDA"), rule('='), std::string(),
          "Esta cuenta de broker (" + account_id + ") ya está", std::string("registrada con otro cliente."),
          std::string(), "Código de autorización: " + code, std::string(),
          std::string("El propietario original recibirá una notificacion en Telegram"),
          std::string("para autorizar la transferencia."), rule('='), std::string()}) {
        context_.print(line);
    }
}

bool ServerRegistration::auto_register_with_server() {
    const auto& log = context_.log;
    try {
        const auto check = context_.server().verify_token_exists(token_check());
        if (!check.answered()) {
            log->error("[ERROR] Error in auto-registration: {}", no_answer_text(check));
            return false;
        }
        if (check.ok()) {
            if (!check.data) {
                log->error("[ERROR] Error in auto-registration: answer is not JSON: {}", clip(check.body, 200));
                return false;
            }
            if (!check.data->available) {
                log->info("[OK] Token already registered and linked");
            } else {
                log->info("[OK] Token already registered (pending Telegram)");
            }
            return true;
        }
        log->info("[SIGNAL] Auto-registering with server...");
        const auto answer = context_.server().register_client(automatic_registration());
        if (!answer.answered()) {
            log->error("[ERROR] Error in auto-registration: {}", no_answer_text(answer));
            return false;
        }
        if (registration_accepted(answer)) {
            log->info("[OK] Auto-registered with server successfully");
            return true;
        }
        log->error("[ERROR] Auto-registration failed: {}", answer.status);
        log->error("Response: {}", clip(answer.body));
        return false;
    } catch (const std::exception& e) {
        log->error("[ERROR] Error in auto-registration: {}", e.what());
        return false;
    }
}

bool ServerRegistration::check_if_registered() {
    const auto& log = context_.log;
    try {
        const auto check = context_.server().verify_token_exists(token_check());
        if (!check.answered()) {
            log->debug("Error checking registration: {}", no_answer_text(check));
            return false;
        }
        if (check.ok()) {
            if (!check.data) {
                log->debug("Error checking registration: answer is not JSON");
                return false;
            }
            if (!check.data->available) {
                log->info("[OK] Token already registered and linked");
                return true;
            }
            log->warn("[WARN] Token registered but not linked yet");
            return false;
        }
        log->warn("Token not found in server");
        return false;
    } catch (const std::exception& e) {
        log->debug("Error checking registration: {}", e.what());
        return false;
    }
}

InitialRegistration ServerRegistration::initial_registration() {
    const auto& log = context_.log;
    try {
        const auto answer = context_.server().register_client(initial_registration_request());
        if (!answer.answered()) {
            log->warn("[WARN] Error en registro inicial: {}", no_answer_text(answer));
            return InitialRegistration::no_connection;
        }
        if (registration_accepted(answer)) {
            log->info("[OK] Token registrado en servidor");
            return InitialRegistration::registered;
        }
        log->warn("[WARN] Registro inicial: {}", answer.status);
        return InitialRegistration::refused;
    } catch (const std::exception& e) {
        log->warn("[WARN] Error en registro inicial: {}", e.what());
        return InitialRegistration::no_connection;
    }
}

}  // namespace tandrel::app
