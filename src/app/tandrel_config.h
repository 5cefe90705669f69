#pragma once
// The client's constants, its markets and server address rule, and where its files live.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/server_endpoints.h"
#include "platform/http_client.h"

namespace tandrel::app {

struct TandrelConfig {
    static constexpr std::string_view VERSION = "4.0.2";
    static constexpr std::chrono::seconds HEARTBEAT_INTERVAL{15};
    static constexpr std::chrono::seconds SIGNAL_POLL_INTERVAL{5};
    static constexpr std::string_view DATA_FOLDER = "TandrelData";
    static constexpr std::string_view CONFIG_FILE = "tandrel_config.json";

    // Scheme and host of the signal server: BASE_SERVER_IP, else the built-in default.
    static std::string BASE_SERVER_IP();
    // Server address used until a market is known: SERVER_URL, else the default host + ":5000".
    static std::string SERVER_URL();
    // Compression asked of the signal server: TANDREL_HTTP_COMPRESSION ("gzip", the default,
    // for gzip and deflate; "none"; "any" for every encoding libcurl knows, brotli among them).
    // An unknown value keeps the default and is logged.
    static platform::HttpCompression HTTP_COMPRESSION();

    // MARKET_CONFIG, in the order of the market menu.
    static const std::array<server::MarketInfo, 6>& MARKET_CONFIG() { return server::market_table(); }
    // The market's row, or nullptr for a key the table does not have (compared in upper case).
    static const server::MarketInfo* find_market(std::string_view key) { return server::find_market(key); }
    // The market's display name, or the key itself when the table has no such key.
    static std::string market_display(std::string_view key);

    // BASE_SERVER_IP + ":" + the market's port (NASDAQ for an empty or unknown key).
    static std::string get_server_url(std::string_view market_key);

    // The executable's folder (or TANDREL_BASE_DIR).
    static std::filesystem::path get_base_path();
    // get_base_path() / "TandrelData", created when missing.
    static std::filesystem::path get_data_path();
    // get_data_path() / "tandrel_config.json".
    static std::filesystem::path get_config_path();
};

}  // namespace tandrel::app
