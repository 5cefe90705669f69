#pragma once
// The emergency client: a TWS API connection of its own (base client id + 10), opened only
// when the account must be emptied at once, on and by the calling thread. Its lock is held for
// the whole of connect, disconnect, liquidate_all and close_symbol.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/capabilities.h"
#include "platform/clock.h"

#include "tws/connection.h"


namespace tandrel::brokers::ibkr {

// The failure kind of a liquidation's close that raised: not connected when it raised before the
// order was written, else the order's fate is not known.
model::OrderFailure liquidation_close_failure(const std::exception& e);

class EmergencyClient {
public:
    // local_port: the port actually opened for `port` (tests map the platform's ports to free
    // local ones; identity otherwise).
    EmergencyClient(std::string host, int port, int base_client_id, std::string account, int local_port = 0);
    ~EmergencyClient();
    EmergencyClient(const EmergencyClient&) = delete;
    EmergencyClient& operator=(const EmergencyClient&) = delete;

    bool connect(platform::Duration timeout = std::chrono::seconds(10));
    void disconnect();
    bool is_connected() const;
    int client_id() const { return client_id_; }

    // Cancels every open order, sends a market order closing every position, returns without
    // waiting for fills.
    model::EmergencyLiquidationResult liquidate_all();
    // Closes one symbol's position (the given quantity when given and not zero, else all of
    // it); true when the order was sent or there was nothing to close.
    bool close_symbol(const std::string& symbol, std::optional<double> quantity = std::nullopt);

private:
    bool connect_locked(platform::Duration timeout);
    // Refreshes state_ from the connection when a locked operation ends.
    struct Mirror {
        EmergencyClient& c;
        ~Mirror() { c.state_.store(c.connected_ && c.connection_ && c.connection_->is_connected()); }
    };

    const std::string host_;
    const int port_;
    const int local_port_;
    const int client_id_;
    const std::string account_;
    mutable std::mutex mutex_;
    std::unique_ptr<tws::Connection> connection_;
    bool connected_ = false;
    std::atomic<bool> state_{false};
};

}  // namespace tandrel::brokers::ibkr
