// Construction and auto-detection, the connect sequence of the main connection, its closing
// and the identity the session learnt.
#include "brokers/ibkr/ibkr_connection.h"

#include <algorithm>
#include <chrono>

#include "model/broker_errors.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "tws/blocking_requests.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

IbkrConnection::IbkrConnection(const nlohmann::json& config, Options options)
    : log_(platform::get_logger("ibkr_adapter")),
      options_(std::move(options)),
      config_(IbkrConfig::from_json(config)),
      launcher_(config_.host, config_.port, config_.startup_timeout),
      effective_config_(config.is_object() ? config : nlohmann::json::object()) {
    if (options_.processes) launcher_.set_process_source(options_.processes);
    if (options_.search_paths) launcher_.set_search_paths(*options_.search_paths);
    launcher_.set_stop_token(options_.stop);
    if (options_.window_activation) launcher_.set_window_activation(options_.window_activation);
    host_ = config_.host;
    port_ = config_.port;
    account_id_ = config_.ibkr_account_id;

    if (config_.auto_detect) {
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
        config_.host = platform::json_read::get_string(effective_config_, "host", config_.host);
        config_.port = static_cast<int>(platform::json_read::get_int(effective_config_, "port", config_.port));
        config_.ibkr_account_id = platform::json_read::get_string(effective_config_, "ibkr_account_id", "");
        host_ = config_.host;
        port_ = config_.port;
        account_id_ = config_.ibkr_account_id;
        launcher_.set_host(host_);
        launcher_.set_port(port_);
        log_->info(" Configuracion auto-detectada correctamente");
    }
}

int IbkrConnection::local_port(int port) const {
    return options_.local_port ? options_.local_port(port) : port;
}

std::optional<nlohmann::json> IbkrConnection::auto_detect() {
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
        main_.adopt(std::move(probe), kProbeClientId);
        return found;
    }
    return std::nullopt;
}

void IbkrConnection::adopt_account(const std::vector<std::string>& managed) {
    std::lock_guard lock(identity_mutex_);
    if (account_id_.empty() && !managed.empty()) account_id_ = managed.front();
}

bool IbkrConnection::interrupted() const {
    log_->info(" Conexion con IBKR interrumpida: cierre solicitado");
    return false;
}

bool IbkrConnection::open() {
    const std::string host = this->host();
    const int port = this->port();
    log_->info(" Conectando a IBKR en {}:{}...", host, port);
    {
        auto lock = main_.lock();
        tws::Connection& ib = main_.connection();
        if (ib.is_connected()) {
            log_->info(" Reutilizando conexion activa...");
            session_open_.store(true);
            adopt_account(ib.managed_accounts());
            lock.unlock();
            start_watcher();
            return true;
        }
    }
    log_->info(" Esperando estabilizacion de IB Gateway (2s)...");
    if (!platform::clock().sleep_for(options_.timings.before_main_connect, options_.stop)) return interrupted();

    if (config_.auto_start) {
        if (!launcher_.is_broker_running()) {
            log_->info(" Auto-start habilitado - iniciando IB Gateway/TWS...");
            if (!launcher_.start_broker_platform()) {
                if (options_.stop.stop_requested()) return interrupted();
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
        auto lock = main_.lock();
        try {
            main_.connection().connect(host, local_port(port), config_.client_id,
                                       options_.timings.main_connect_timeout, account_id(), options_.stop);
        } catch (const tws::ConnectInterrupted&) {
            main_.note_state();
            return interrupted();
        }
        main_.set_client_id(config_.client_id);
        main_.note_state();
    }
    if (!platform::clock().sleep_for(options_.timings.after_main_connect, options_.stop)) {
        auto lock = main_.lock();
        main_.connection().disconnect();
        main_.note_state();
        return interrupted();
    }
    {
        auto lock = main_.lock();
        tws::Connection& ib = main_.connection();
        if (ib.is_connected()) ib.pump(platform::Duration::zero());
        connected = ib.is_connected();
        managed = ib.managed_accounts();
        main_.note_state();
    }
    if (!connected) {
        log_->error(" No se pudo establecer conexion");
        return false;
    }
    session_open_.store(true);
    adopt_account(managed);
    start_watcher();
    return true;
}

void IbkrConnection::start_watcher() {
    std::lock_guard guard(watcher_mutex_);
    if (watcher_.joinable()) return;
    watcher_ = std::jthread([this](std::stop_token stop) { watch_main(stop); });
}

void IbkrConnection::stop_watcher() {
    std::jthread ending;
    {
        std::lock_guard guard(watcher_mutex_);
        ending = std::move(watcher_);
    }
    if (ending.joinable()) {
        ending.request_stop();
        ending.join();
    }
}

void IbkrConnection::watch_main(std::stop_token stop) {
    auto& clock = platform::clock();
    constexpr platform::Duration kFirstDelay = 1s;
    constexpr platform::Duration kLongestDelay = 30s;
    platform::Duration delay = kFirstDelay;
    int attempt = 0;
    while (!stop.stop_requested()) {
        if (!clock.sleep_for(attempt == 0 ? options_.timings.watch_interval : delay, stop)) return;
        if (!session_open_.load()) continue;
        if (main_.look()) continue;
        if (attempt == 0) log_->warn("[IBKR] Conexion principal perdida, reconectando...");
        ++attempt;
        log_->info("[IBKR] Reconectando a IBKR en {}:{} (intento {})...", host(), port(), attempt);
        // A fresh connection is opened without the main connection's lock, so callers are not
        // held up by an attempt that waits for a TWS that does not answer; it takes the main
        // connection's place once it is up.
        const int client_id = main_.client_id() != 0 ? main_.client_id() : config_.client_id;
        auto fresh = std::make_unique<tws::Connection>();
        try {
            fresh->connect(host(), local_port(port()), client_id, options_.timings.reconnect_timeout, account_id(), stop);
        } catch (const tws::ConnectInterrupted&) {
            return;
        } catch (const std::exception& e) {
            log_->warn("[IBKR] Reconexion fallida: {}", e.what());
        }
        const bool up = fresh->is_connected();
        if (up) {
            if (stop.stop_requested() || !session_open_.load()) {
                fresh->disconnect();
                return;
            }
            main_.adopt(std::move(fresh), client_id);
        }
        if (up) {
            log_->info("[IBKR]  Reconectado a IBKR (intento {})", attempt);
            attempt = 0;
            delay = kFirstDelay;
        } else {
            delay = std::min(delay * 2, kLongestDelay);
        }
    }
}

bool IbkrConnection::close_main() {
    stop_watcher();
    auto lock = main_.lock();
    tws::Connection& ib = main_.connection();
    bool closed = false;
    session_open_.store(false);
    if (ib.is_connected()) {
        ib.disconnect();
        log_->info(" Desconectado de IBKR");
        closed = true;
    }
    main_.note_state();
    return closed;
}

void IbkrConnection::close_quietly() {
    stop_watcher();
    auto lock = main_.lock();
    if (main_.connection().is_connected()) main_.connection().disconnect();
}

bool IbkrConnection::is_connected() const {
    try {
        if (!session_open_.load()) return false;
        return main_.look();
    } catch (...) {
        return false;
    }
}

bool IbkrConnection::main_is_up() {
    auto lock = main_.lock();
    tws::Connection& ib = main_.connection();
    if (ib.is_connected()) ib.pump(platform::Duration::zero());
    main_.note_state();
    return ib.is_connected();
}

platform::WallTime IbkrConnection::broker_time() {
    try {
        auto lock = main_.lock();
        tws::Connection& ib = main_.connection();
        if (ib.is_connected()) {
            if (auto t = tws::request_current_time(ib, 5s)) {
                return platform::WallTime(std::chrono::seconds(*t));
            }
        }
    } catch (const std::exception& e) {
        log_->debug("[IBKR] reqCurrentTime: {}", e.what());
    }
    return platform::clock().now_utc();
}

bool IbkrConnection::is_port_available() const {
    PlatformLauncher probe(host(), local_port(port()), config_.startup_timeout);
    return probe.is_port_available();
}

std::string IbkrConnection::account_id() const {
    std::lock_guard lock(identity_mutex_);
    return account_id_;
}

std::string IbkrConnection::host() const {
    std::lock_guard lock(identity_mutex_);
    return host_;
}

int IbkrConnection::port() const {
    std::lock_guard lock(identity_mutex_);
    return port_;
}

nlohmann::json IbkrConnection::effective_config() const {
    std::lock_guard lock(identity_mutex_);
    return effective_config_;
}

}  // namespace tandrel::brokers::ibkr
