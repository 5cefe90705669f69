#include "brokers/ibkr/ibkr_config.h"

#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/json_read.h"
#include "platform/log.h"

namespace tandrel::brokers::ibkr {

namespace jr = platform::json_read;

namespace {

// A key that is present but unusable is worth a debug line: the default is then in force.
template <class T>
T read_or(const nlohmann::json& record, std::string_view key, std::optional<T> value, T fallback) {
    if (value) return *value;
    if (record.is_object() && record.contains(key) && !record[std::string(key)].is_null()) {
        platform::get_logger("ibkr")->debug("[IBKR] config key {} has an unusable value, using the default",
                                            key);
    }
    return fallback;
}

// The value of a present, non-null key; nullptr otherwise.
const nlohmann::json* present(const nlohmann::json& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(std::string(key));
    if (it == record.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void refuse(std::string_view key, const nlohmann::json& value, std::string_view expected) {
    constexpr std::size_t kShownChars = 60;
    std::string shown = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (shown.size() > kShownChars) shown = shown.substr(0, kShownChars) + "...";
    throw IbkrConfigError(fmt::format("Configuracion IBKR invalida: '{}' = {} (debe ser {})", key, shown, expected));
}

std::string host_of(const nlohmann::json& record, std::string fallback) {
    const nlohmann::json* v = present(record, "host");
    if (!v) return fallback;
    if (!v->is_string() || v->get_ref<const std::string&>().find_first_not_of(" \t") == std::string::npos) {
        refuse("host", *v, "un texto no vacio, p. ej. \"127.0.0.1\"");
    }
    return v->get<std::string>();
}

// A whole number within [low, high], as a JSON number or a numeric text ("4001").
int whole_number_of(const nlohmann::json& record, std::string_view key, int fallback, int low, int high,
                    std::string_view expected) {
    const nlohmann::json* v = present(record, key);
    if (!v) return fallback;
    const std::optional<double> d = jr::lenient_number(*v);
    if (!d || *d != std::trunc(*d) || *d < low || *d > high) refuse(key, *v, expected);
    return static_cast<int>(*d);
}

}  // namespace

IbkrConfig IbkrConfig::from_json(const nlohmann::json& record) {
    IbkrConfig c;
    c.host = host_of(record, c.host);
    c.port = whole_number_of(record, "port", c.port, 1, 65535, "un entero de 1 a 65535");
    c.client_id = whole_number_of(record, "client_id", c.client_id, 0, kMaxBaseClientId,
                                  fmt::format("un entero de 0 a {}", kMaxBaseClientId));
    const auto int_key = [&](std::string_view key, int fallback) {
        const auto v = jr::opt_int(record, key);
        if (v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max()) {
            return static_cast<int>(*v);
        }
        return read_or<int>(record, key, std::nullopt, fallback);
    };
    c.startup_timeout = int_key("startup_timeout", c.startup_timeout);
    c.ibkr_account_id = read_or<std::string>(record, "ibkr_account_id", jr::opt_string(record, "ibkr_account_id"),
                                             c.ibkr_account_id);
    c.auto_start = read_or<bool>(record, "auto_start", jr::opt_bool(record, "auto_start"), c.auto_start);
    c.auto_detect = read_or<bool>(record, "auto_detect", jr::opt_bool(record, "auto_detect"), c.auto_detect);
    c.use_emergency_client = read_or<bool>(record, "use_emergency_client",
                                           jr::opt_bool(record, "use_emergency_client"), c.use_emergency_client);
    c.use_dedicated_clients = read_or<bool>(record, "use_specialized_clients",
                                              jr::opt_bool(record, "use_specialized_clients"),
                                              c.use_dedicated_clients);
    return c;
}

const std::vector<PortInfo>& known_ports() {
    static const std::vector<PortInfo> ports = {
        {4002, "IB Gateway", true, "Paper Gateway"},
        {7497, "TWS", true, "Paper TWS"},
        {4001, "IB Gateway", false, "Live Gateway"},
        {7496, "TWS", false, "Live TWS"},
    };
    return ports;
}

std::string port_name(int port) {
    for (const auto& p : known_ports()) {
        if (p.port == port) return std::string(p.name);
    }
    return fmt::format("Puerto {}", port);
}

model::TradingMode trading_mode_for_port(int port) {
    return (port == 7497 || port == 4002) ? model::TradingMode::PAPER : model::TradingMode::LIVE;
}

std::optional<model::TradingMode> trading_mode_for(int port, std::string_view account) {
    for (const auto& p : known_ports()) {
        if (p.port == port) return p.paper ? model::TradingMode::PAPER : model::TradingMode::LIVE;
    }
    if (account.empty()) return std::nullopt;
    const auto starts_with = [&](char a, char b) {
        return account.size() >= 2 && std::toupper(static_cast<unsigned char>(account[0])) == a &&
               std::toupper(static_cast<unsigned char>(account[1])) == b;
    };
    return starts_with('D', 'U') || starts_with('D', 'F') ? model::TradingMode::PAPER : model::TradingMode::LIVE;
}

std::string_view to_text(ClientType type) {
    switch (type) {
        case ClientType::MAIN: return "main";
        case ClientType::BUY: return "buy";
        case ClientType::SELL: return "sell";
        case ClientType::TRAILING: return "trailing";
        case ClientType::CANCEL: return "cancel";
        case ClientType::EMERGENCY: return "emergency";
    }
    return "unknown";
}

int dedicated_client_id(int base, ClientType type) {
    switch (type) {
        case ClientType::BUY: return base + 1;
        case ClientType::SELL: return base + 2;
        case ClientType::TRAILING: return base + 3;
        case ClientType::CANCEL: return base + 4;
        case ClientType::EMERGENCY: return base + kEmergencyClientOffset;
        case ClientType::MAIN: return base;
    }
    return base;
}

}  // namespace tandrel::brokers::ibkr
