#pragma once
// The routed clients of the Interactive Brokers adapter: the table of dedicated clients
// BUY/SELL/TRAILING/CANCEL (base+1..base+4, each with a thread of its own), the emergency
// client (base+10, opened on first use), and which connection serves a call.
//
// Locks: mutex_ guards the table and the emergency client and is never held across a call to
// TWS; a client is taken out of the table (a shared pointer) and used after the lock is let go.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include <spdlog/logger.h>

#include "brokers/ibkr/dedicated_client.h"
#include "brokers/ibkr/emergency_client.h"
#include "brokers/ibkr/ibkr_config.h"
#include "brokers/ibkr/order_lookup.h"
#include "model/trading_types.h"

namespace tandrel::tws {
class Connection;
class SessionState;
}

namespace tandrel::brokers::ibkr {

// The clients that serve position and account reads, in the order they are tried.
inline constexpr ClientType kReadRoles[] = {ClientType::BUY, ClientType::SELL, ClientType::CANCEL};
// The clients that serve a close, in the order they are tried.
inline constexpr ClientType kCloseRoles[] = {ClientType::SELL, ClientType::BUY, ClientType::CANCEL};
// The client that serves an order of that side.
inline ClientType order_role(model::OrderAction action) {
    return action == model::OrderAction::BUY ? ClientType::BUY : ClientType::SELL;
}

class RoutedClients {
public:
    // The client ids derive from the base client id; the flags are the configuration's.
    RoutedClients(int base_client_id, bool use_dedicated_clients, bool use_emergency_client);
    // What every dedicated client started from now on tells of orders (on its own thread).
    void set_order_observer(std::function<void(const tws::SessionState&)> observer);
    RoutedClients(const RoutedClients&) = delete;
    RoutedClients& operator=(const RoutedClients&) = delete;

    // Sets up the emergency client (connected on first use), replacing the one there was.
    void setup_emergency_client(const std::string& host, int port, const std::string& account, int local_port);
    // Starts the dedicated clients one after another (each waits for its connection), until
    // the shutdown request; a client that does not start is logged and left out.
    void start_dedicated_clients(const std::string& host, int local_port, const std::stop_token& stop);
    // Stops every dedicated client (logging each) and disconnects the emergency client.
    void close_all();
    // At destruction: stops the dedicated clients and lets the emergency client go, quietly.
    void stop_quietly();

    // The registered dedicated client of a role, or none.
    std::shared_ptr<DedicatedClient> dedicated_client(ClientType role) const;
    // The registered, connected client of a role, or none.
    std::shared_ptr<DedicatedClient> usable_client(ClientType role) const;
    std::shared_ptr<EmergencyClient> emergency() const;

    // Cancels an open order on the connection that placed it: `main` when it is the main
    // connection's own, else the dedicated client whose client id placed it (5 s). Throws when
    // that client is not available.
    bool cancel_on_owner(tws::Connection& main, const OpenOrderView& order) const;

private:
    const std::shared_ptr<spdlog::logger> log_;
    const int base_client_id_;
    const bool use_dedicated_clients_;
    const bool use_emergency_client_;

    mutable std::mutex mutex_;
    std::map<ClientType, std::shared_ptr<DedicatedClient>> clients_;
    std::shared_ptr<EmergencyClient> emergency_client_;
    std::function<void(const tws::SessionState&)> order_observer_;
};

}  // namespace tandrel::brokers::ibkr
