#pragma once
// The emergency operations of the Interactive Brokers adapter: liquidation through the
// emergency client, or the simple liquidation over the main connection (under its lock) when
// there is none; the close of one symbol; the emergency client's status. It keeps no state of
// its own.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/capabilities.h"

namespace tandrel::brokers::ibkr {

class IbkrConnection;
class IbkrOrders;
class RoutedClients;

struct EmergencyClientStatus {
    bool enabled = false;
    bool connected = false;
    std::optional<int> client_id;

    nlohmann::ordered_json to_json() const;  // client_id null without a client
};

class IbkrEmergency {
public:
    IbkrEmergency(IbkrConnection& connection, const RoutedClients& clients, IbkrOrders& orders);
    IbkrEmergency(const IbkrEmergency&) = delete;
    IbkrEmergency& operator=(const IbkrEmergency&) = delete;

    model::EmergencyLiquidationResult emergency_liquidate_all();
    // Through the emergency client, else as close_position.
    bool emergency_close_symbol(const std::string& symbol, std::optional<double> quantity);
    EmergencyClientStatus get_emergency_client_status() const;

private:
    model::EmergencyLiquidationResult simple_liquidation();

    const std::shared_ptr<spdlog::logger> log_;
    IbkrConnection& connection_;
    const RoutedClients& clients_;
    IbkrOrders& orders_;
};

}  // namespace tandrel::brokers::ibkr
