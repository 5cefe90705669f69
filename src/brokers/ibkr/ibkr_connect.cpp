// Construction, auto-detection, connect and disconnect, health and identity of IBKRAdapter.
#include <chrono>

#include <fmt/format.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/loop_capable_thread.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

std::string enabled_text(bool on) { return on ? "ENABLED" : "DISABLED"; }

}  // namespace

nlohmann::ordered_json IbkrHealth::to_json() const {
    return {{"connected", connected}, {"broker", broker}, {"mode", mode},
            {"version", version},     {"account", account}, {"host", host},
            {"port", port},           {"emergency_client", emergency_client}};
}

nlohmann::ordered_json EmergencyClientStatus::to_json() const {
    nlohmann::ordered_json j{{"enabled", enabled}, {"connected", connected}, {"client_id", nullptr}};
    if (client_id) j["client_id"] = *client_id;
    return j;
}

nlohmann::ordered_json TrailingStopResult::to_json() const {
    nlohmann::ordered_json j{{"success", success}};
    if (success && order_id) {
        j["order_id"] = *order_id;
    } else {
        j["message"] = message;
    }
    return j;
}

IBKRAdapter::IBKRAdapter(const nlohmann::json& config, IbkrAdapterOptions options)
    : model::BrokerAdapter("IBKRAdapter", config),
      log_(platform::get_logger("ibkr_adapter")),
      options_(std::move(options)),
      cfg_(IbkrConfig::from_json(config)),
      effective_config_(config.is_object() ? config : nlohmann::json::object()),
      ib_(std::make_unique<tws::Connection>()),
      launcher_(cfg_.host, cfg_.port, cfg_.startup_timeout) {
    if (options_.processes) launcher_.set_process_source(options_.processes);
    if (options_.search_paths) launcher_.set_search_paths(*options_.search_paths);
    launcher_.set_stop_token(options_.stop);
    host_ = cfg_.host;
    port_ = cfg_.port;
    account_id_ = cfg_.ibkr_account_id;

    if (cfg_.auto_detect) {
        log_->info(" Modo auto-deteccion activado");
        auto found = auto_detect();
        if (!found && options_.stop.stop_requested()) {
            log_->info(" Auto-deteccion interrumpida: cierre solicitado");
            throw model::BrokerConnectionError("Auto-deteccion interrumpida");
        }
        if (!found) {
            log_->error(" No se pudo auto-detectar configuracion");
            throw model::BrokerConnectionError("Auto-deteccion fallo");
        }
        for (const auto& [key, value] : found->items()) effective_config_[key] = value;
        cfg_.host = platform::json_read::get_string(effective_config_, "host", cfg_.host);
        cfg_.port = static_cast<int>(platform::json_read::get_int(effective_config_, "port", cfg_.port));
        cfg_.ibkr_account_id = platform::json_read::get_string(effective_config_, "ibkr_account_id", "");
        host_ = cfg_.host;
        port_ = cfg_.port;
        account_id_ = cfg_.ibkr_account_id;
        launcher_.set_host(host_);
        launcher_.set_port(port_);
        log_->info(" Configuracion auto-detectada correctamente");
    }
    // Known now when the port is one of the platform's four or the account is configured;
    // otherwise the base state (PAPER) stands until connect learns the account.
    set_trading_mode(trading_mode_for(port_, account_id_).value_or(get_trading_mode()));
    log_->info("IBKR Adapter v2.15 initialized: {}:{}", host_, port_);
    log_->info("   Account: {}", account_id_);
    log_->info("   Mode: {}", model::to_text(get_trading_mode()));
    log_->info("   Emergency client: {}", enabled_text(cfg_.use_emergency_client));
    log_->info("   Specialized clients: {}", enabled_text(cfg_.use_dedicated_clients));
}

IBKRAdapter::~IBKRAdapter() {
    std::map<ClientType, std::shared_ptr<DedicatedClient>> clients;
    {
        std::lock_guard lock(clients_mutex_);
        clients.swap(clients_);
        emergency_client_.reset();
    }
    for (auto& [role, client] : clients) {
        try {
            client->stop();
        } catch (...) {
        }
    }
    try {
        auto lock = lock_main();
        if (ib_->is_connected()) ib_->disconnect();
    } catch (...) {
    }
}

int IBKRAdapter::local_port(int port) const { return options_.local_port ? options_.local_port(port) : port; }

std::optional<nlohmann::json> IBKRAdapter::auto_detect() {
    log_->info(" Iniciando auto-deteccion de IBKR...");
    if (!launcher_.is_broker_running()) {
        log_->info(" IB Gateway no esta corriendo, iniciando...");
        if (!launcher_.start_broker_platform(true)) return std::nullopt;
    } else {
        log_->info(" IB Gateway ya esta corriendo, esperando API...");
        if (!platform::clock().sleep_for(options_.timings.detection_platform_wait, options_.stop)) {
            return std::nullopt;
        }
    }
    for (const auto& p : known_ports()) {
        if (options_.stop.stop_requested()) return std::nullopt;
        log_->info(" Probando {} (puerto {})...", p.name, p.port);
        auto probe = std::make_unique<tws::Connection>();
        try {
            probe->connect("127.0.0.1", local_port(p.port), kProbeClientId, options_.timings.detection_probe_timeout,
                           "", options_.stop);
        } catch (const tws::ConnectInterrupted&) {
            return std::nullopt;
        } catch (const std::exception& e) {
            log_->debug("Puerto {} no disponible: {}", p.port, e.what());
            continue;
        }
        if (!probe->is_connected()) continue;
        const auto& managed = probe->managed_accounts();
        nlohmann::json found{{"host", "127.0.0.1"},
                             {"port", p.port},
                             {"ibkr_account_id", managed.empty() ? std::string() : managed.front()}};
        {
            auto lock = lock_main();
            ib_ = std::move(probe);
            main_alive_.store(true);
            main_client_id_.store(kProbeClientId);
        }
        return found;
    }
    return std::nullopt;
}

void IBKRAdapter::adopt_account(const std::vector<std::string>& managed) {
    std::lock_guard lock(state_mutex_);
    if (account_id_.empty() && !managed.empty()) account_id_ = managed.front();
}

void IBKRAdapter::decide_trading_mode() {
    // An account TWS did not name on another port is treated as live money.
    set_trading_mode(trading_mode_for(port(), account_id()).value_or(model::TradingMode::LIVE));
}

bool IBKRAdapter::connect_interrupted() const {
    log_->info(" Conexion con IBKR interrumpida: cierre solicitado");
    return false;
}

bool IBKRAdapter::connect() {
    const std::string host = this->host();
    const int port = this->port();
    log_->info(" Conectando a IBKR en {}:{}...", host, port);
    try {
        {
            auto lock = lock_main();
            if (ib_->is_connected()) {
                log_->info(" Reutilizando conexion activa...");
                set_connected(true);
                adopt_account(ib_->managed_accounts());
                lock.unlock();
                decide_trading_mode();
                log_->info(" Conectado a IBKR - Cuenta: {}", account_id());
                log_->info("   Modo: {}", model::to_text(get_trading_mode()));
                connect_tail();
                return true;
            }
        }
        log_->info(" Esperando estabilizacion de IB Gateway (2s)...");
        if (!platform::clock().sleep_for(options_.timings.before_main_connect, options_.stop)) {
            return connect_interrupted();
        }

        if (cfg_.auto_start) {
            if (!launcher_.is_broker_running()) {
                log_->info(" Auto-start habilitado - iniciando IB Gateway/TWS...");
                if (!launcher_.start_broker_platform()) {
                    if (options_.stop.stop_requested()) return connect_interrupted();
                    log_->error(" No se pudo iniciar IB Gateway/TWS");
                    return false;
                }
            } else {
                log_->info(" IB ya esta corriendo");
                if (!is_port_available()) {
                    log_->error(" IB corriendo pero API no disponible");
                    return false;
                }
            }
        }

        log_->info(" Estableciendo conexion con API...");
        bool connected = false;
        std::vector<std::string> managed;
        {
            auto lock = lock_main();
            try {
                ib_->connect(host, local_port(port), cfg_.client_id, options_.timings.main_connect_timeout,
                             account_id(), options_.stop);
            } catch (const tws::ConnectInterrupted&) {
                note_main_state();
                return connect_interrupted();
            }
            main_client_id_.store(cfg_.client_id);
            note_main_state();
        }
        if (!platform::clock().sleep_for(options_.timings.after_main_connect, options_.stop)) {
            auto lock = lock_main();
            ib_->disconnect();
            note_main_state();
            return connect_interrupted();
        }
        {
            auto lock = lock_main();
            if (ib_->is_connected()) ib_->pump(platform::Duration::zero());
            connected = ib_->is_connected();
            managed = ib_->managed_accounts();
            note_main_state();
        }
        if (!connected) {
            log_->error(" No se pudo establecer conexion");
            return false;
        }
        set_connected(true);
        adopt_account(managed);
        decide_trading_mode();
        log_->info(" Conectado a IBKR - Cuenta: {}", account_id());
        log_->info("   Modo: {}", model::to_text(get_trading_mode()));
        connect_tail();
        return true;
    } catch (const std::exception& e) {
        log_->error(" Error de conexion: {}", e.what());
        throw model::BrokerConnectionError(fmt::format("No se pudo conectar a IBKR: {}", e.what()));
    }
}

void IBKRAdapter::connect_tail() {
    setup_emergency_client();
    start_dedicated_clients();
    // The account-summary and position events of the main connection only mark the time of
    // the last update; the caches are what the refresh below fills.
    refresh_cache();
}

void IBKRAdapter::setup_emergency_client() {
    if (!cfg_.use_emergency_client) {
        log_->info("[EMERGENCY] Cliente de emergencia deshabilitado");
        return;
    }
    try {
        auto client = std::make_shared<EmergencyClient>(host(), port(), cfg_.client_id, account_id(),
                                                        local_port(port()));
        std::shared_ptr<EmergencyClient> previous;
        {
            std::lock_guard lock(clients_mutex_);
            previous = std::exchange(emergency_client_, client);
        }
        log_->info("[EMERGENCY]  Cliente de emergencia configurado (conexion lazy)");
        // The replaced client, if it was ever connected, closes when its last user lets go.
    } catch (const std::exception& e) {
        log_->error("[EMERGENCY] Error configurando cliente: {}", e.what());
    }
}

void IBKRAdapter::start_dedicated_clients() {
    if (!cfg_.use_dedicated_clients) {
        log_->info("[SPECIALIZED] Clientes especializados deshabilitados");
        return;
    }
    log_->info("[SPECIALIZED] Iniciando clientes especializados...");
    int started = 0;
    try {
        for (ClientType role : kDedicatedRoles) {
            if (options_.stop.stop_requested()) break;
            auto client = std::make_shared<DedicatedClient>(host(), local_port(port()),
                                                              dedicated_client_id(cfg_.client_id, role), role);
            if (client->start(options_.stop)) {
                std::shared_ptr<DedicatedClient> replaced;
                {
                    std::lock_guard lock(clients_mutex_);
                    auto& slot = clients_[role];
                    replaced = std::exchange(slot, client);
                }
                if (replaced) replaced->stop();
                ++started;
            } else {
                client->stop();
                log_->warn("[SPECIALIZED]  No se pudo iniciar cliente {}", to_text(role));
            }
        }
    } catch (const std::exception& e) {
        log_->error("[SPECIALIZED] Error inicializando: {}", e.what());
    }
    log_->info("[SPECIALIZED]  {}/{} clientes listos", started, std::size(kDedicatedRoles));
}

bool IBKRAdapter::disconnect() {
    try {
        std::map<ClientType, std::shared_ptr<DedicatedClient>> clients;
        std::shared_ptr<EmergencyClient> emergency;
        {
            std::lock_guard lock(clients_mutex_);
            clients.swap(clients_);
            emergency = std::exchange(emergency_client_, nullptr);
        }
        for (auto& [role, client] : clients) {
            try {
                client->stop();
                log_->info("[SPECIALIZED] Cliente {} cerrado", to_text(role));
            } catch (...) {
            }
        }
        if (emergency) emergency->disconnect();
        auto lock = lock_main();
        if (ib_->is_connected()) {
            ib_->disconnect();
            set_connected(false);
            log_->info(" Desconectado de IBKR");
        }
        note_main_state();
        return true;
    } catch (const std::exception& e) {
        log_->error("Error desconectando: {}", e.what());
        return false;
    }
}

std::unique_lock<std::mutex> IBKRAdapter::lock_main() const { return std::unique_lock(main_mutex_); }

void IBKRAdapter::note_main_state() const { main_alive_.store(ib_ && ib_->is_connected()); }

bool IBKRAdapter::is_connected() const {
    try {
        if (!connected_flag()) return false;
        // Look at the socket when nobody else drives the main connection; otherwise the state
        // its driver saw last.
        std::unique_lock lock(main_mutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            if (ib_->is_connected()) ib_->pump(platform::Duration::zero());
            note_main_state();
        }
        return main_alive_.load();
    } catch (...) {
        return false;
    }
}

bool IBKRAdapter::validate_connection() {
    try {
        {
            auto lock = lock_main();
            if (ib_->is_connected()) ib_->pump(platform::Duration::zero());
            note_main_state();
            if (ib_->is_connected()) return true;
        }
        log_->warn("Conexion perdida, intentando reconectar...");
        return connect();
    } catch (...) {
        return false;
    }
}

platform::WallTime IBKRAdapter::get_broker_time() {
    try {
        auto lock = lock_main();
        if (ib_->is_connected()) {
            if (auto t = ib_->request_current_time(5s)) {
                return platform::WallTime(std::chrono::seconds(*t));
            }
        }
    } catch (const std::exception& e) {
        log_->debug("[IBKR] reqCurrentTime: {}", e.what());
    }
    return platform::clock().now_utc();
}

IbkrHealth IBKRAdapter::get_health_status() const {
    IbkrHealth h;
    h.connected = is_connected();
    h.mode = std::string(model::to_text(get_trading_mode()));
    h.account = account_id();
    h.host = host();
    h.port = port();
    h.emergency_client = get_emergency_client_status().to_json();
    return h;
}

bool IBKRAdapter::is_broker_running() const { return launcher_.is_broker_running(); }

bool IBKRAdapter::is_port_available() const {
    PlatformLauncher probe(host(), local_port(port()), cfg_.startup_timeout);
    return probe.is_port_available();
}

std::optional<std::filesystem::path> IBKRAdapter::find_gateway_executable() const {
    return launcher_.find_gateway_executable();
}

bool IBKRAdapter::start_broker_platform(bool skip_port_check) { return launcher_.start_broker_platform(skip_port_check); }

std::string IBKRAdapter::account_id() const {
    std::lock_guard lock(state_mutex_);
    return account_id_;
}

std::string IBKRAdapter::host() const {
    std::lock_guard lock(state_mutex_);
    return host_;
}

int IBKRAdapter::port() const {
    std::lock_guard lock(state_mutex_);
    return port_;
}

nlohmann::json IBKRAdapter::effective_config() const {
    std::lock_guard lock(state_mutex_);
    return effective_config_;
}

int IBKRAdapter::main_client_id() const { return main_client_id_.load(); }

std::shared_ptr<DedicatedClient> IBKRAdapter::dedicated_client(ClientType role) const {
    std::lock_guard lock(clients_mutex_);
    const auto it = clients_.find(role);
    return it == clients_.end() ? nullptr : it->second;
}

std::shared_ptr<DedicatedClient> IBKRAdapter::usable_client(ClientType role) const {
    auto client = dedicated_client(role);
    return client && client->is_connected() ? client : nullptr;
}

std::shared_ptr<EmergencyClient> IBKRAdapter::emergency() const {
    std::lock_guard lock(clients_mutex_);
    return emergency_client_;
}

}  // namespace tandrel::brokers::ibkr
