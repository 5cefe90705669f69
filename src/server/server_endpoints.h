#pragma once
// The signal server's conventions in one place: the endpoint table (method, path, time-out,
// bearer), URL building with the token, the market ports and the base-address rule.
//
//     const auto& ep = endpoint(Endpoint::get_pending_signals);
//     std::string url = endpoint_url(server_url, Endpoint::get_pending_signals, token);
//         // -> server_url + "/api/get_pending_signals/" + token
//     platform::HttpRequest req = endpoint_request(Endpoint::heartbeat, master_token);
//         // time-out 5 s, "Authorization: Bearer <token>"
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace tandrel::server {

enum class HttpMethod { GET, POST };

// Bearer header "Authorization: Bearer <token>": always, never, or as the calling component
// says (/api/notify_client: the shell sends it, the poller does not; /api/sync_positions: the
// single adapter's start-up sync sends it, the poller and the shell's multi-broker start-up do not).
enum class BearerUse { always, never, caller };

enum class Endpoint {
    register_client,
    verify_token_exists,
    heartbeat,
    session_start,
    session_end,
    risk_event,
    send_daily_summary,
    disclaimer_acceptance,
    get_latest_signal,
    report_trade,
    report_failed_trade,
    check_updates,
    get_pending_signals,
    mark_signal_processed,
    signal_recovery_data,
    report_execution,
    notify_client,
    update_balance,
    sync_positions,
    rs_event,
    get_slave_positions,
    orphan_detected,
    orphan_transfer,
    orphan_partial_close,
    orphan_closed,
};

// Where the token travels besides the JSON body key "token" that the caller writes.
enum class TokenIn { body, path, query };

struct EndpointInfo {
    Endpoint id;
    HttpMethod method;
    std::string_view path;  // "/api/get_pending_signals/<token>" where the path ends in the token
    std::chrono::seconds timeout;
    BearerUse bearer;
    TokenIn token_in;
};

inline constexpr std::string_view kTokenPlaceholder = "<token>";

// The table, one row per endpoint in the order of the Endpoint enumeration.
const std::array<EndpointInfo, 25>& endpoint_table();
const EndpointInfo& endpoint(Endpoint id);

// /api/sync_positions from the shell's start-up multi-broker sync waits 10 s (the table's 15 s
// is the poller's and the single adapter's start-up sync).
inline constexpr std::chrono::seconds kSyncPositionsStartupTimeout{10};

// base (a trailing "/" dropped) + path. A path ending in <token> gets the token, percent-encoded
// as one path segment, in its place; the two GET endpoints that take the token as a query get
// "?token=<token>" (percent-encoded). For body-token endpoints the token is not used.
std::string endpoint_url(std::string_view base, Endpoint id, std::string_view token = {});

// The request settings of an endpoint: its time-out, and the bearer header when the row says
// always, or says caller and a bearer token is given. A row that says never sends none.
platform::HttpRequest endpoint_request(Endpoint id, std::optional<std::string> bearer_token = std::nullopt);

// Percent-encodes everything outside A-Z a-z 0-9 - . _ ~ .
std::string percent_encode(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Base address.

// Built-in default scheme and host of the signal server, used when the environment variable
// BASE_SERVER_IP (and, before a market is known, SERVER_URL) is not set. A setting: the
// environment (or a ".env" file) overrides it.
inline constexpr std::string_view kDefaultServerHost = "http://127.0.0.1";
inline constexpr int kDefaultMarketPort = 5000;  // NASDAQ

// kDefaultServerHost + ":5000": SERVER_URL when the environment does not set it.
std::string default_server_url();

// BASE_SERVER_IP + ":" + port, with no trailing slash (a trailing "/" of the host is dropped).
std::string server_base_url(std::string_view base_server_ip, int port);

// The market table (order of the market menu).
struct MarketInfo {
    std::string_view key;      // "NASDAQ"
    std::string_view display;  // "NASDAQ", "IBEX 35", ...
    int port;
    std::string_view status;   // "active" or "coming_soon"
};
const std::array<MarketInfo, 6>& market_table();

// The row of a market key, matched in upper case; none when unknown.
const MarketInfo* find_market(std::string_view key);
// The port of a market key: upper-cased, "NASDAQ" when empty, the NASDAQ row when unknown.
int market_port(std::string_view key);
// get_server_url: server_base_url(base_server_ip, market_port(market_key)).
std::string server_url_for_market(std::string_view base_server_ip, std::string_view market_key);

}  // namespace tandrel::server
