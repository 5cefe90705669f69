#pragma once
// The MetaTrader 5 adapter's configuration record (broker_config, or mt5_config in multi-broker
// mode). The first-run wizard writes an empty record: everything else comes from the logged-in
// terminal, which replaces broker_name, server and login at connect.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::brokers::mt5 {

inline constexpr const char* kAdapterVersion = "1.0.0";
inline constexpr long long kDefaultTimeoutMs = 60000;
inline constexpr long long kDefaultMagicNumber = 234000;

struct Mt5Config {
    std::string path;                   // the terminal's executable; empty: the first existing default
    long long timeout = kDefaultTimeoutMs;  // attachment time-out, milliseconds
    long long magic_number = kDefaultMagicNumber;
    std::string broker_name;            // empty: detected from the server name
    std::string server;
    std::optional<long long> login;

    // Throws model::BrokerConfigError naming a key whose value cannot be used (a text where a
    // number belongs, a negative time-out, ...). Missing keys and nulls take the defaults.
    static Mt5Config from_json(const nlohmann::json& record);
};

// The usual installation folders of the terminal, in the order they are tried.
const std::vector<std::filesystem::path>& default_terminal_paths();

// The first of paths that exists as a file.
std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& paths);

}  // namespace tandrel::brokers::mt5
