/*
 * Turns a JSON configuration into an ordered broker list with one configuration map per broker,
 * and formats names and maps for log texts. A flat application configuration first goes through
 * multi_config_from_flat, whose result has the shape that from_config reads. Both paths take the
 * names from read_names, so each "<name>_config" key is built from the same trimmed, lower-case
 * name.
 */
#include "brokers/multi/multi_broker_settings.h"

#include <algorithm>

#include "platform/json_read.h"
#include "platform/text.h"

namespace tandrel::brokers::multi {
namespace json_read = platform::json_read;

namespace {

std::vector<std::string> read_names(const nlohmann::json& config) {
    std::vector<std::string> names;
    for (const auto& item : json_read::get_array(config, "brokers")) {
        if (!item.is_string()) continue;
        // Normalising comes before the empty and duplicate tests, so [" IBKR", "ibkr", 7, ""]
        // yields just "ibkr". The first occurrence of a name fixes its place in the order.
        std::string name = platform::lower(platform::trim(item.get<std::string>()));
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(std::move(name));
    }
    return names;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

MultiBrokerSettings MultiBrokerSettings::from_config(const nlohmann::json& config) {
    MultiBrokerSettings settings;
    settings.broker_names = read_names(config);
    for (const auto& name : settings.broker_names) {
        settings.broker_configs.emplace_back(name, json_read::get_object(config, name + "_config"));
    }
    settings.execution_mode = json_read::get_string(config, "execution_mode", "all");
    settings.primary_broker = json_read::opt_string(config, "primary_broker");
    settings.continue_on_failure = json_read::get_bool(config, "continue_on_failure", true);
    return settings;
}

// The reference points into broker_configs or to the static empty object, so it must not outlive
// these settings. The comparison is exact: pass the lower-case name.
const nlohmann::json& MultiBrokerSettings::config_of(const std::string& broker_name) const {
    static const nlohmann::json empty = nlohmann::json::object();
    for (const auto& [name, config] : broker_configs) {
        if (name == broker_name) return config;
    }
    return empty;
}

nlohmann::json multi_config_from_flat(const nlohmann::json& flat) {
    nlohmann::json config = nlohmann::json::object();
    config["brokers"] = json_read::get_array(flat, "brokers");
    config["execution_mode"] = json_read::get_string(flat, "execution_mode", "all");
    if (auto primary = json_read::opt_string(flat, "primary_broker")) config["primary_broker"] = *primary;
    config["continue_on_failure"] = json_read::get_bool(flat, "continue_on_failure", true);
    // contains() has to come before operator[], because flat is const and the const operator[]
    // requires the key to exist.
    const bool has_shared = flat.is_object() && flat.contains("broker_config") && flat["broker_config"].is_object();
    for (const auto& name : read_names(flat)) {
        const std::string key = name + "_config";
        // A broker's own map replaces the shared one whole; the two are not merged. A
        // "<name>_config" that is not an object counts as absent, so the shared map is used.
        if (flat.is_object() && flat.contains(key) && flat[key].is_object()) {
            config[key] = flat[key];
        } else if (has_shared) {
            config[key] = flat["broker_config"];
        }
    }
    // The MT5 bridge's interpreter and script may be named beside the broker list, as the
    // single MT5 choice names them; the broker's own map wins.
    if (config.contains("mt5_config") || std::find(config["brokers"].begin(), config["brokers"].end(), "mt5") !=
                                             config["brokers"].end()) {
        // operator[] inserts a null when the key is missing, which the next line turns into an
        // object before any key is looked up or written.
        nlohmann::json& mt5 = config["mt5_config"];
        if (!mt5.is_object()) mt5 = nlohmann::json::object();
        for (const char* key : {"python", "bridge_script"}) {
            if (!mt5.contains(key)) {
                if (auto value = json_read::opt_string(flat, key)) mt5[key] = *value;
            }
        }
    }
    return config;
}

std::string names_text(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += quoted(names[i]);
    }
    return text + "]";
}

std::string map_text(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ", ";
        text += quoted(entries[i].first) + ": " + quoted(entries[i].second);
    }
    return text + "}";
}

}  // namespace tandrel::brokers::multi
