#pragma once
// The multi-broker manager's configuration: which brokers, in which order, and each broker's
// own configuration map. Read once at construction; nothing here throws on outside input.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::brokers::multi {

struct MultiBrokerSettings {
    std::vector<std::string> broker_names;  // lower-case, configured order
    // Per configured name, its "<name>_config" map (empty object when absent).
    std::vector<std::pair<std::string, nlohmann::json>> broker_configs;
    std::string execution_mode = "all";       // reported by the health status only
    std::optional<std::string> primary_broker;  // kept; every connected broker is always used
    bool continue_on_failure = true;            // kept; one broker's failure never stops the others

    // {brokers, execution_mode, primary_broker, continue_on_failure, <name>_config...}. Names
    // that are not texts are left out; a name given twice is kept once.
    static MultiBrokerSettings from_config(const nlohmann::json& config);

    const nlohmann::json& config_of(const std::string& broker_name) const;
};

// The manager's configuration from a flat application configuration: the same keys, and for a
// broker without its own "<name>_config" map the shared broker_config map when present. A
// "python" or "bridge_script" beside the broker list goes to mt5_config unless it names its own.
nlohmann::json multi_config_from_flat(const nlohmann::json& flat);

// A sequence of names in log texts: ['ibkr', 'mt5'].
std::string names_text(const std::vector<std::string>& names);
// A map of texts in log texts: {'ibkr': 'PAPER', 'mt5': 'LIVE'}.
std::string map_text(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tandrel::brokers::multi
