#pragma once
// The adapter's configuration record, the TWS API ports and what they mean, the connection
// roles and the client ids derived from the base id.
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/broker_errors.h"
#include "model/trading_types.h"

namespace tandrel::brokers::ibkr {

inline constexpr int kProbeClientId = 9999;        // auto-detection probe (becomes the main connection)
inline constexpr int kEmergencyClientOffset = 10;  // emergency client: base + 10
// TWS takes a 32-bit client id; the base leaves room for the ids derived from it.
inline constexpr int kMaxBaseClientId = std::numeric_limits<int>::max() - kEmergencyClientOffset;

// A host, port or client_id that cannot be used. Connecting with a default instead could reach
// another gateway, in another trading mode, so the adapter is not built; the text names the key.
class IbkrConfigError : public model::BrokerConfigError {
public:
    using model::BrokerConfigError::BrokerConfigError;
};

// The broker_config section (or ibkr_config in multi-broker mode). Missing keys and nulls take
// the defaults. host must be a non-empty text; port (1-65535) and client_id (0 to
// kMaxBaseClientId) whole numbers, also written as numeric text ("4001"); anything else in these
// three throws IbkrConfigError. The other keys take their defaults when of the wrong type,
// logged at debug level.
struct IbkrConfig {
    std::string host = "127.0.0.1";
    int port = 4002;
    int client_id = 1;
    std::string ibkr_account_id;
    bool auto_start = true;
    int startup_timeout = 60;  // seconds
    bool auto_detect = false;
    bool use_emergency_client = true;
    bool use_dedicated_clients = true;

    static IbkrConfig from_json(const nlohmann::json& record);
};

// The four ports of TWS and IB Gateway, in the order auto-detection tries them.
struct PortInfo {
    int port;
    std::string_view platform;  // "IB Gateway" or "TWS"
    bool paper;
    std::string_view name;      // as the logs name it: "Paper Gateway", ...
};
const std::vector<PortInfo>& known_ports();
// The log name of a port ("Paper TWS"); "Puerto {port}" for a port outside the table.
std::string port_name(int port);
// The mode a port names on its own: 7497 and 4002 paper, every other port live. A connection's
// mode is trading_mode_for below, which lets the account decide on another port.
model::TradingMode trading_mode_for_port(int port);
// The trading mode of one connection. On one of the four platform ports the port decides
// (4002/7497 PAPER, 4001/7496 LIVE); on any other port the account code does: "DU" or "DF"
// (any case) is PAPER, any other code LIVE. No value on another port while the account is
// still unknown.
std::optional<model::TradingMode> trading_mode_for(int port, std::string_view account);

// Connection roles. Dedicated clients exist for BUY, SELL, TRAILING and CANCEL.
enum class ClientType { MAIN, BUY, SELL, TRAILING, CANCEL, EMERGENCY };
std::string_view to_text(ClientType type);  // "main", "buy", ...

// BUY base+1, SELL base+2, TRAILING base+3, CANCEL base+4.
int dedicated_client_id(int base, ClientType type);
inline constexpr ClientType kDedicatedRoles[] = {ClientType::BUY, ClientType::SELL, ClientType::TRAILING,
                                                   ClientType::CANCEL};

inline constexpr std::string_view kBrokerName = "Interactive Brokers";
inline constexpr std::string_view kAdapterVersion = "2.15.0-fractional-cashqty";

}  // namespace tandrel::brokers::ibkr
