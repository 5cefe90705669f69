#include "app/server_session.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

#include "app/tandrel_config.h"
#include "model/capabilities.h"
#include "model/trading_types.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::app {

namespace jr = platform::json_read;
using model::Endpoint;
using nlohmann::ordered_json;

namespace {

using platform::upper;

using platform::lower;


using platform::rule;

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// A server answer quoted in a log line: at most this many characters.
std::string clip(const std::string& text, std::size_t n = 500) {
    return text.size() <= n ? text : text.substr(0, n) + "...";
}

// A JSON scalar as text for a log line or a console block ("ABC123", 42 -> "42").
std::string scalar_text(const nlohmann::json& j, std::string_view key, std::string def) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return def;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return def;
}

}  // namespace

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

ordered_json heartbeat_position(const model::Position& position,
                                const std::string& configured_broker) {
    const double quantity = finite_or_zero(position.quantity);
    const double entry = finite_or_zero(position.entry_price);
    const double current = finite_or_zero(position.current_price);
    double pnl = finite_or_zero(position.unrealized_pnl);
    if (pnl == 0.0 && entry != 0.0 && current != 0.0 && entry != current) {
        pnl = quantity > 0 ? (current - entry) * quantity : (entry - current) * std::fabs(quantity);
    }
    std::string broker = !position.broker.empty()     ? lower(position.broker)
                         : !configured_broker.empty() ? configured_broker
                                                      : "unknown";
    ordered_json entry_json;
    entry_json["symbol"] = position.symbol;
    entry_json["quantity"] = quantity;
    entry_json["entry_price"] = entry;
    entry_json["current_price"] = current;
    entry_json["unrealized_pnl"] = round2(pnl);
    entry_json["broker"] = broker;
    return entry_json;
}

// ---------------------------------------------------------------------------------------------

struct ServerSession::Answer {
    bool answered = false;  // an HTTP status arrived
    long status = 0;
    std::string body;
    std::string error;  // why no answer arrived
    // The body as JSON; no value when it is not JSON.
    std::optional<nlohmann::json> json() const { return jr::parse(body); }
};

ServerSession::ServerSession(SessionView& host, platform::HttpClient& http,
                             platform::Console& console, const model::MarketCalendarPort* calendar)
    : host_(host),
      http_(http),
      console_(console),
      calendar_(calendar),
      log_(platform::get_logger("server_session")) {}

ServerSession::~ServerSession() { stop_heartbeat(); }

std::string ServerSession::url(Endpoint endpoint) const {
    return model::endpoint_url(host_.server_url(), endpoint, host_.master_token());
}

ServerSession::Answer ServerSession::call(Endpoint endpoint, const ordered_json* body,
                                          const std::string& target) const {
    const platform::HttpRequest request =
        model::endpoint_request(endpoint, std::optional<std::string>(host_.master_token()));
    const platform::HttpResponse response =
        model::endpoint(endpoint).method == model::HttpMethod::GET || body == nullptr
            ? http_.get(target, request)
            : http_.post_json(target, *body, request);
    Answer answer;
    answer.answered = response.answered();
    answer.status = response.status;
    answer.body = response.body;
    if (!answer.answered) {
        answer.error = response.error_message.empty() ? std::string("no answer from server")
                                                      : response.error_message;
    }
    return answer;
}

void ServerSession::print(const std::string& line) const { console_.write(line + "\n"); }

double ServerSession::current_balance() const {
    model::BrokerAdapter* broker = host_.broker();
    if (!broker) return 0.0;
    const auto info = broker->get_account_info();
    return info ? finite_or_zero(info->balance) : 0.0;
}

// --- registration ----------------------------------------------------------------------------

ordered_json ServerSession::full_registration_body() const {
    const std::string broker = host_.broker_name();
    const std::string account_id = host_.broker_account_id();
    ordered_json body;
    body["token"] = host_.master_token();
    body["hostname"] = platform::host_name();
    body["platform"] = platform::system_info().platform;
    body["broker"] = broker.empty() ? ordered_json(nullptr) : ordered_json(broker);
    body["broker_type"] = broker.empty() ? std::string("UNKNOWN") : upper(broker);
    body["broker_account_id"] = account_id.empty() ? std::string("unknown") : account_id;
    body["version"] = std::string(TandrelConfig::VERSION);
    body["timestamp"] = model::now_iso_utc();
    body["account_mode"] = registration_account_mode(host_.broker(), account_id);
    if (!account_id.empty()) body["ibkr_id"] = account_id;
    return body;
}

ordered_json ServerSession::automatic_registration_body() const {
    const std::string broker = host_.broker_name();
    const std::string account_id = host_.broker_account_id();
    ordered_json body;
    body["token"] = host_.master_token();
    body["hostname"] = platform::host_name();
    body["platform"] = platform::system_info().platform;
    body["broker"] = broker.empty() ? std::string("unknown") : broker;
    body["version"] = std::string(TandrelConfig::VERSION);
    body["timestamp"] = model::now_iso_utc();
    if (!account_id.empty()) body["ibkr_id"] = account_id;
    return body;
}

ordered_json ServerSession::initial_registration_body() const {
    ordered_json body;
    body["token"] = host_.master_token();
    body["hostname"] = platform::host_name();
    body["platform"] = platform::system_info().platform;
    body["version"] = std::string(TandrelConfig::VERSION);
    body["timestamp"] = model::now_iso_utc();
    body["account_mode"] = "paper";
    return body;
}

bool ServerSession::register_with_server() {
    try {
        const ordered_json body = full_registration_body();
        const Answer answer = call(Endpoint::register_client, &body, url(Endpoint::register_client));
        if (!answer.answered) {
            log_->error("Error registering with server: {}", answer.error);
            return false;
        }
        const std::string broker_type = body["broker_type"].get<std::string>();
        if (answer.status == 200 || answer.status == 201) {
            const auto data = answer.json();
            if (!data) {
                log_->error("Error registering with server: answer is not JSON: {}", clip(answer.body, 200));
                return false;
            }
            const std::string connection_token = jr::get_string(*data, "connection_token");
            if (!connection_token.empty()) {
                host_.set_connection_token(connection_token);
                log_->info("[OK] Connection token received: {}...", connection_token.substr(0, 12));
                const std::string broker = host_.broker_name().empty() ? "unknown" : host_.broker_name();
                host_.save_credential("connection_token_" + broker, connection_token);
                ordered_json entry;
                entry["broker_account_id"] = body["broker_account_id"];
                entry["account_mode"] = body["account_mode"];
                host_.record_broker_connection(broker, entry);
            } else {
                host_.set_connection_token(host_.master_token());
                log_->info("[OK] Using master token (legacy mode)");
            }
            log_->info("[OK] Registered with server ({})", broker_type);
            host_.sync_pending_disclaimer();
            return true;
        }
        if (answer.status == 202) {
            const auto data = answer.json().value_or(nlohmann::json::object());
            if (jr::get_string(data, "status") == "authorization_required") {
                const std::string code = scalar_text(data, "authorization_code", "");
                log_->warn("[AUTH] Esta cuenta de broker ya esta registrada en otro cliente");
                log_->warn("[AUTH] Código de autorización: {}", code);
                log_->warn("[AUTH] El propietario original debe autorizar la transferencia");
                print_authorization_block(body["broker_account_id"].get<std::string>(), code);
            }
            return false;
        }
        log_->error("Registration failed: {}", answer.status);
        return false;
    } catch (const std::exception& e) {
        log_->error("Error registering with server: {}", e.what());
        return false;
    }
}

void ServerSession::print_authorization_block(const std::string& account_id,
                                              const std::string& code) const {
    print("");
    print(rule('='));
    print("[!] AUTORIZACION REQUERIDA");
    print(rule('='));
    print("");
    print("Esta cuenta de broker (" + account_id + ") ya está");
    print("registrada con otro cliente.");
    print("");
    print("Código de autorización: " + code);
    print("");
    print("El propietario original recibirá una notificacion en Telegram");
    print("para autorizar la transferencia.");
    print(rule('='));
    print("");
}

namespace {
// The token check's URL: the token as the last path segment, the configured chat id as query.
std::string token_check_url(const std::string& base, const std::string& token,
                            const std::optional<std::string>& chat_id) {
    std::string target = model::endpoint_url(base, Endpoint::verify_token_exists, token);
    if (chat_id && !chat_id->empty()) target += "?chat_id=" + model::percent_encode(*chat_id);
    return target;
}
}  // namespace

bool ServerSession::auto_register_with_server() {
    try {
        const Answer check = call(Endpoint::verify_token_exists, nullptr,
                                  token_check_url(host_.server_url(), host_.master_token(),
                                                  host_.telegram_chat_id()));
        if (!check.answered) {
            log_->error("[ERROR] Error in auto-registration: {}", check.error);
            return false;
        }
        if (check.status == 200) {
            const auto data = check.json();
            if (!data) {
                log_->error("[ERROR] Error in auto-registration: answer is not JSON: {}",
                            clip(check.body, 200));
                return false;
            }
            if (!jr::get_bool(*data, "available", true)) {
                log_->info("[OK] Token already registered and linked");
            } else {
                log_->info("[OK] Token already registered (pending Telegram)");
            }
            return true;
        }
        log_->info("[SIGNAL] Auto-registering with server...");
        const ordered_json body = automatic_registration_body();
        const Answer answer = call(Endpoint::register_client, &body, url(Endpoint::register_client));
        if (!answer.answered) {
            log_->error("[ERROR] Error in auto-registration: {}", answer.error);
            return false;
        }
        if (answer.status == 200 || answer.status == 201) {
            log_->info("[OK] Auto-registered with server successfully");
            return true;
        }
        log_->error("[ERROR] Auto-registration failed: {}", answer.status);
        log_->error("Response: {}", clip(answer.body));
        return false;
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error in auto-registration: {}", e.what());
        return false;
    }
}

bool ServerSession::check_if_registered() {
    try {
        const Answer check = call(Endpoint::verify_token_exists, nullptr,
                                  token_check_url(host_.server_url(), host_.master_token(),
                                                  host_.telegram_chat_id()));
        if (!check.answered) {
            log_->debug("Error checking registration: {}", check.error);
            return false;
        }
        if (check.status == 200) {
            const auto data = check.json();
            if (!data) {
                log_->debug("Error checking registration: answer is not JSON");
                return false;
            }
            if (!jr::get_bool(*data, "available", true)) {
                log_->info("[OK] Token already registered and linked");
                return true;
            }
            log_->warn("[WARN] Token registered but not linked yet");
            return false;
        }
        log_->warn("Token not found in server");
        return false;
    } catch (const std::exception& e) {
        log_->debug("Error checking registration: {}", e.what());
        return false;
    }
}

InitialRegistration ServerSession::initial_registration() {
    try {
        const ordered_json body = initial_registration_body();
        const Answer answer = call(Endpoint::register_client, &body, url(Endpoint::register_client));
        if (!answer.answered) {
            log_->warn("[WARN] Error en registro inicial: {}", answer.error);
            return InitialRegistration::no_connection;
        }
        if (answer.status == 200 || answer.status == 201) {
            log_->info("[OK] Token registrado en servidor");
            return InitialRegistration::registered;
        }
        log_->warn("[WARN] Registro inicial: {}", answer.status);
        return InitialRegistration::refused;
    } catch (const std::exception& e) {
        log_->warn("[WARN] Error en registro inicial: {}", e.what());
        return InitialRegistration::no_connection;
    }
}

// --- heartbeat -------------------------------------------------------------------------------

ordered_json ServerSession::heartbeat_body() {
    const std::string broker_name = host_.broker_name();
    ordered_json positions = ordered_json::array();
    ordered_json symbols = ordered_json::array();
    model::BrokerAdapter* broker = host_.broker();
    if (broker) {
        std::optional<std::vector<model::Position>> read;
        try {
            read = broker->get_positions();
            if (!read) log_->debug("[HEARTBEAT] Positions not available from the adapter");
        } catch (const std::exception& e) {
            log_->debug("[HEARTBEAT] Could not read positions: {}", e.what());
        }
        if (read) {
            try {
                for (const model::Position& p : *read) {
                    ordered_json entry = heartbeat_position(p, broker_name);
                    symbols.push_back(entry["symbol"]);
                    positions.push_back(std::move(entry));
                }
                if (!positions.empty()) {
                    log_->info("[HEARTBEAT] ✅ Enviando {} posiciones EN VIVO", positions.size());
                }
            } catch (const std::exception& e) {
                log_->warn("[HEARTBEAT] No se pudieron obtener posiciones: {}", e.what());
            }
        }
    }
    ordered_json body;
    body["token"] = host_.master_token();
    body["broker"] = broker_name.empty() ? std::string("unknown") : broker_name;
    body["trading_mode"] = host_.is_paper_trading() ? "PAPER" : "REAL";
    body["version"] = std::string(TandrelConfig::VERSION);
    body["timestamp"] = model::now_iso_utc();
    body["positions"] = std::move(positions);
    body["broker_symbols"] = std::move(symbols);
    if (auto* modes = model::capability<model::BrokerTradingModes>(broker)) {
        ordered_json by_broker = ordered_json::object();
        for (const auto& [name, mode] : modes->get_broker_trading_modes()) {
            by_broker[name] = std::string(model::to_text(mode));
        }
        body["broker_modes"] = std::move(by_broker);
    }
    const std::string account_id = host_.broker_account_id();
    if (!account_id.empty()) body["ibkr_id"] = account_id;
    return body;
}

void ServerSession::send_heartbeat() {
    try {
        const ordered_json body = heartbeat_body();
        const Answer answer = call(Endpoint::heartbeat, &body, url(Endpoint::heartbeat));
        if (!answer.answered) log_->error("[HEARTBEAT] Error enviando heartbeat: {}", answer.error);
    } catch (const std::exception& e) {
        log_->error("[HEARTBEAT] Error enviando heartbeat: {}", e.what());
    }
}

void ServerSession::heartbeat_loop(std::stop_token stop) {
    while (!stop.stop_requested() && host_.is_running()) {
        send_heartbeat();
        if (!platform::clock().sleep_for(TandrelConfig::HEARTBEAT_INTERVAL, stop)) break;
    }
    heartbeat_active_.store(false);
}

void ServerSession::start_heartbeat() {
    if (heartbeat_.joinable()) {
        if (heartbeat_active_.load()) return;
        heartbeat_.request_stop();
        heartbeat_.join();
    }
    heartbeat_active_.store(true);
    heartbeat_ = std::jthread([this](std::stop_token stop) { heartbeat_loop(stop); });
    log_->info("[HEARTBEAT] Heartbeat started");
}

void ServerSession::stop_heartbeat() {
    if (!heartbeat_.joinable()) return;
    heartbeat_.request_stop();
    heartbeat_.join();
}

bool ServerSession::heartbeat_running() const { return heartbeat_active_.load(); }

// --- session ---------------------------------------------------------------------------------

void ServerSession::notify_session_start() {
    try {
        ordered_json body;
        body["token"] = host_.master_token();
        body["balance"] = current_balance();
        const Answer answer = call(Endpoint::session_start, &body, url(Endpoint::session_start));
        if (!answer.answered) {
            log_->warn("[SESSION] Error notificando inicio: {}", answer.error);
        } else if (answer.status != 200) {
            log_->warn("[SESSION] No se pudo iniciar sesion: {}", answer.status);
        }
    } catch (const std::exception& e) {
        log_->warn("[SESSION] Error notificando inicio: {}", e.what());
    }
}

void ServerSession::notify_session_end() {
    try {
        ordered_json body;
        body["token"] = host_.master_token();
        body["balance"] = current_balance();
        const Answer answer = call(Endpoint::session_end, &body, url(Endpoint::session_end));
        if (!answer.answered) {
            log_->warn("[SESSION] Error notificando fin: {}", answer.error);
            return;
        }
        if (answer.status != 200) {
            log_->warn("[SESSION] No se pudo cerrar sesion: {}", answer.status);
            return;
        }
        const auto data = answer.json();
        if (!data) {
            log_->warn("[SESSION] Error notificando fin: answer is not JSON: {}", clip(answer.body, 200));
            return;
        }
        log_->info("[SESSION] Sesion cerrada - PnL verificado: ${}",
                   platform::pyfmt(jr::get_double(*data, "verified_pnl", 0.0), ".2f"));
    } catch (const std::exception& e) {
        log_->warn("[SESSION] Error notificando fin: {}", e.what());
    }
}

void ServerSession::on_new_trading_day(const std::string& date) {
    try {
        ordered_json body;
        body["token"] = host_.master_token();
        body["balance"] = current_balance();
        const Answer answer = call(Endpoint::session_start, &body, url(Endpoint::session_start));
        if (!answer.answered || answer.status != 200) {
            log_->debug("[SESSION] Session start of {} not confirmed: {}", date,
                        answer.answered ? std::to_string(answer.status) : answer.error);
        }
    } catch (const std::exception& e) {
        log_->debug("[SESSION] Session start of {} failed: {}", date, e.what());
    }
}

void ServerSession::on_market_closed() {
    try {
        ordered_json body;
        body["token"] = host_.master_token();
        const Answer answer =
            call(Endpoint::send_daily_summary, &body, url(Endpoint::send_daily_summary));
        if (!answer.answered) {
            log_->warn("[DAILY_SUMMARY] No se pudo enviar: {}", answer.error);
            return;
        }
        if (answer.status != 200) {
            log_->warn("[DAILY_SUMMARY] HTTP {}", answer.status);
            return;
        }
        const auto data = answer.json();
        if (!data) {
            log_->warn("[DAILY_SUMMARY] No se pudo enviar: answer is not JSON: {}", clip(answer.body, 200));
            return;
        }
        const std::string status = jr::get_string(*data, "status");
        if (status == "sent") {
            const long long trades = jr::get_int(*data, "trades", 0);
            const std::string pnl = platform::pyfmt(jr::get_double(*data, "pnl", 0.0), ",.2f");
            log_->info("[DAILY_SUMMARY] ✅ Resumen enviado | {} trades | PnL: ${}", trades, pnl);
            print("\n[DAILY_SUMMARY] Resumen diario enviado al cliente (" + std::to_string(trades) +
                  " trades, PnL: $" + pnl + ")");
        } else if (status == "suppressed") {
            log_->info("[DAILY_SUMMARY] Suprimido (ya enviado)");
        } else if (status == "skipped") {
            log_->info("[DAILY_SUMMARY] Omitido: {}", jr::get_string(*data, "reason", "sin Telegram"));
        } else {
            log_->warn("[DAILY_SUMMARY] Respuesta sin estado conocido: {}", clip(answer.body, 200));
        }
    } catch (const std::exception& e) {
        log_->warn("[DAILY_SUMMARY] No se pudo enviar: {}", e.what());
    }
}

// --- risk ------------------------------------------------------------------------------------

void ServerSession::notify_risk_event(const std::string& event_type, const nlohmann::json& details,
                                      std::optional<long long> signal_id) {
    try {
        ordered_json body;
        body["token"] = host_.master_token();
        body["event_type"] = event_type;
        body["details"] = ordered_json::parse(details.dump());
        body["signal_id"] = signal_id ? ordered_json(*signal_id) : ordered_json(nullptr);
        const Answer answer = call(Endpoint::risk_event, &body, url(Endpoint::risk_event));
        if (!answer.answered) {
            log_->warn("[RISK] Error notificando evento: {}", answer.error);
        } else if (answer.status == 200) {
            log_->info("[RISK] Evento notificado al servidor: {}", event_type);
            const auto data = answer.json().value_or(nlohmann::json::object());
            log_->debug("[RISK] Eventos hoy: {} | total: {}", jr::get_int(data, "events_today", 0),
                        jr::get_int(data, "total_events", 0));
        } else {
            log_->warn("[RISK] No se pudo notificar evento: {}", answer.status);
        }
    } catch (const std::exception& e) {
        log_->warn("[RISK] Error notificando evento: {}", e.what());
    }
    if (event_type == "CIRCUIT_BREAKER" || event_type == "DRAWDOWN_LIMIT") {
        notify_risk_protection_to_client(event_type, details);
    }
}

std::string ServerSession::risk_notice_text(const std::string& event_type,
                                            const nlohmann::json& details) {
    if (event_type == "CIRCUIT_BREAKER") {
        return "⚠️ <b>Proteccion activada temporalmente</b>\n\n"
               "El bot ha detectado volatilidad adversa y ha pausado las operaciones durante " +
               std::to_string(kCircuitBreakerPauseMinutes) +
               " minutos para proteger tu capital.\n\n"
               "🛡️ <i>Reanudaras automaticamente cuando el mercado se estabilice. Tu dinero esta "
               "seguro.</i>";
    }
    if (event_type == "DRAWDOWN_LIMIT") {
        const double loss = std::fabs(jr::opt_number_lenient(details, "daily_pnl_pct").value_or(0.0));
        return "🛑 <b>Limite de proteccion diaria alcanzado</b>\n\n"
               "El bot ha alcanzado el limite de perdida diaria (" +
               platform::pyfmt(loss, ".1f") +
               "%) y ha detenido las operaciones por hoy para proteger tu capital.\n\n"
               "✅ <i>Manana el bot reanudara con normalidad. Tu capital esta protegido.</i>";
    }
    return {};
}

void ServerSession::notify_risk_protection_to_client(const std::string& event_type,
                                                     const nlohmann::json& details) {
    try {
        const std::string message = risk_notice_text(event_type, details);
        if (message.empty()) return;
        ordered_json body;
        body["token"] = host_.master_token();
        body["message"] = message;
        body["notification_type"] = event_type == "CIRCUIT_BREAKER" ? "risk_circuit_breaker"
                                                                    : "risk_drawdown_limit";
        body["suppress_if_recent"] = true;
        body["suppress_minutes"] = event_type == "CIRCUIT_BREAKER" ? 60 : 120;
        const Answer answer = call(Endpoint::notify_client, &body, url(Endpoint::notify_client));
        if (!answer.answered) {
            log_->warn("[RISK] Error en _notify_risk_protection_to_client: {}", answer.error);
            return;
        }
        if (answer.status != 200) {
            log_->warn("[RISK] Error enviando notificacion Telegram: {}", answer.status);
            return;
        }
        const auto data = answer.json();
        if (!data) {
            log_->warn("[RISK] Error en _notify_risk_protection_to_client: answer is not JSON: {}",
                       clip(answer.body, 200));
            return;
        }
        const std::string status = jr::get_string(*data, "status");
        if (status == "sent") {
            log_->info("[RISK] Notificacion Telegram {} enviada al cliente", event_type);
        } else if (status == "suppressed") {
            log_->debug("[RISK] Notificacion {} suprimida (enviada hace {} min)", event_type,
                        scalar_text(*data, "minutes_since_last", "?"));
        } else if (status == "skipped") {
            log_->debug("[RISK] Notificacion {} omitida: {}", event_type,
                        jr::get_string(*data, "reason", "desconocido"));
        } else {
            log_->warn("[RISK] Respuesta sin estado conocido: {}", clip(answer.body, 200));
        }
    } catch (const std::exception& e) {
        log_->warn("[RISK] Error en _notify_risk_protection_to_client: {}", e.what());
    }
}

// --- market status ---------------------------------------------------------------------------

bool ServerSession::check_and_notify_market_status() {
    if (!calendar_) {
        log_->debug("[CALENDAR] Modulo no disponible, asumiendo mercado abierto");
        return true;
    }
    try {
        const model::MarketStatusCheck check = calendar_->check_market_status();
        if (check.is_open) {
            log_->info("[MARKET] Mercado ABIERTO - {}", check.message.value_or(""));
            return true;
        }
        if (auto banner = calendar_->get_market_notification_cmd(); banner && !banner->empty()) {
            print(*banner);
        }
        if (auto text = calendar_->get_market_notification_telegram(); text && !text->empty()) {
            send_market_status_notification(*text, check.status);
        }
        log_->info("[MARKET] Estado: {}", check.status);
        log_->info("[MARKET] {}", check.message.value_or("Mercado cerrado"));
        if (check.next_open) log_->info("[MARKET] Proxima apertura: {}", *check.next_open);
        if (check.holiday_name) log_->info("[MARKET] Festivo: {}", *check.holiday_name);
        return false;
    } catch (const std::exception& e) {
        log_->info("[CALENDAR] Error verificando mercado: {}", e.what());
        return true;
    }
}

void ServerSession::send_market_status_notification(const std::string& message,
                                                    const std::string& status_type) {
    try {
        ordered_json body;
        body["token"] = host_.master_token();
        body["message"] = message;
        body["notification_type"] = "market_status_" + status_type;
        body["suppress_if_recent"] = true;
        body["suppress_minutes"] = 60;
        const Answer answer = call(Endpoint::notify_client, &body, url(Endpoint::notify_client));
        if (!answer.answered) {
            log_->warn("[MARKET] No se pudo enviar notificacion Telegram: {}", answer.error);
            return;
        }
        if (answer.status != 200) {
            log_->warn("[MARKET] Error enviando notificacion: HTTP {}", answer.status);
            return;
        }
        const auto data = answer.json();
        if (!data) {
            log_->warn("[MARKET] No se pudo enviar notificacion Telegram: answer is not JSON: {}",
                       clip(answer.body, 200));
            return;
        }
        const std::string status = jr::get_string(*data, "status");
        if (status == "sent") {
            log_->info("[MARKET] Notificacion Telegram enviada al cliente");
        } else if (status == "suppressed" || status == "skipped") {
            log_->debug("[MARKET] Notificacion {} (hace {} min): {}", status,
                        scalar_text(*data, "minutes_since_last", "?"),
                        jr::get_string(*data, "reason", "desconocido"));
        } else {
            log_->warn("[MARKET] Respuesta sin estado conocido: {}", clip(answer.body, 200));
        }
    } catch (const std::exception& e) {
        log_->warn("[MARKET] No se pudo enviar notificacion Telegram: {}", e.what());
    }
}

}  // namespace tandrel::app
