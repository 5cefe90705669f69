#include "brokers/ibkr/routed_clients.h"

#include <chrono>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

constexpr platform::Duration kRoutedCancelTimeout = 5s;

}  // namespace

RoutedClients::RoutedClients(int base_client_id, bool use_dedicated_clients, bool use_emergency_client)
    : log_(platform::get_logger("ibkr_adapter")),
      base_client_id_(base_client_id),
      use_dedicated_clients_(use_dedicated_clients),
      use_emergency_client_(use_emergency_client) {}

void RoutedClients::set_order_observer(std::function<void(const tws::SessionState&)> observer) {
    std::lock_guard lock(mutex_);
    order_observer_ = std::move(observer);
}

void RoutedClients::setup_emergency_client(const std::string& host, int port, const std::string& account,
                                           int local_port) {
    if (!use_emergency_client_) {
        log_->info("[EMERGENCY] Cliente de emergencia deshabilitado");
        return;
    }
    try {
        auto client = std::make_shared<EmergencyClient>(host, port, base_client_id_, account, local_port);
        std::shared_ptr<EmergencyClient> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(emergency_client_, client);
        }
        log_->info("[EMERGENCY]  Cliente de emergencia configurado (conexion lazy)");
        // The replaced client, if it was ever connected, closes when its last user lets go.
    } catch (const std::exception& e) {
        log_->error("[EMERGENCY] Error configurando cliente: {}", e.what());
    }
}

void RoutedClients::start_dedicated_clients(const std::string& host, int local_port, const std::stop_token& stop) {
    if (!use_dedicated_clients_) {
        log_->info("[SPECIALIZED] Clientes especializados deshabilitados");
        return;
    }
    log_->info("[SPECIALIZED] Iniciando clientes especializados...");
    int started = 0;
    try {
        for (ClientType role : kDedicatedRoles) {
            if (stop.stop_requested()) break;
            auto client = std::make_shared<DedicatedClient>(host, local_port, dedicated_client_id(base_client_id_, role),
                                                            role);
            {
                std::lock_guard lock(mutex_);
                if (order_observer_) client->set_order_observer(order_observer_);
            }
            if (client->start(stop)) {
                std::shared_ptr<DedicatedClient> replaced;
                {
                    std::lock_guard lock(mutex_);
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

void RoutedClients::close_all() {
    std::map<ClientType, std::shared_ptr<DedicatedClient>> clients;
    std::shared_ptr<EmergencyClient> emergency;
    {
        std::lock_guard lock(mutex_);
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
}

void RoutedClients::stop_quietly() {
    std::map<ClientType, std::shared_ptr<DedicatedClient>> clients;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
        emergency_client_.reset();
    }
    for (auto& [role, client] : clients) {
        try {
            client->stop();
        } catch (...) {
        }
    }
}

std::shared_ptr<DedicatedClient> RoutedClients::dedicated_client(ClientType role) const {
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(role);
    return it == clients_.end() ? nullptr : it->second;
}

std::shared_ptr<DedicatedClient> RoutedClients::usable_client(ClientType role) const {
    auto client = dedicated_client(role);
    return client && client->is_connected() ? client : nullptr;
}

std::shared_ptr<EmergencyClient> RoutedClients::emergency() const {
    std::lock_guard lock(mutex_);
    return emergency_client_;
}

bool RoutedClients::cancel_on_owner(tws::Connection& main, const OpenOrderView& order) const {
    const bool own = order.client_id == main.client_id() || main.trade(order.order_id) != nullptr;
    if (own) {
        main.cancel_order(order.order_id);
        return true;
    }
    // An order of a dedicated client is cancelled by that client's own connection.
    for (ClientType role : kDedicatedRoles) {
        if (dedicated_client_id(base_client_id_, role) != order.client_id) continue;
        auto client = usable_client(role);
        if (!client) break;
        const std::int64_t id = order.order_id;
        return client->execute<bool>(
            [id](tws::Connection& own_connection) {
                own_connection.cancel_order(id);
                own_connection.pump(platform::Duration::zero());
                return true;
            },
            kRoutedCancelTimeout, fmt::format("cancelacion de la orden {}", id));
    }
    throw std::runtime_error(fmt::format("la orden {} es del cliente {}, que no esta disponible", order.order_id,
                                         order.client_id));
}

}  // namespace tandrel::brokers::ibkr
