#include "server/server_endpoints.h"
#include "platform/text.h"

#include <cctype>

namespace tandrel::server {

namespace {

using std::chrono::seconds;
using M = HttpMethod;
using B = BearerUse;
using T = TokenIn;
using E = Endpoint;

constexpr std::array<EndpointInfo, 25> kEndpoints{{
    {E::register_client, M::POST, "/api/register_client", seconds{10}, B::always, T::body},
    {E::verify_token_exists, M::GET, "/api/verify_token_exists/<token>", seconds{5}, B::never, T::path},
    {E::heartbeat, M::POST, "/api/heartbeat", seconds{5}, B::always, T::body},
    {E::session_start, M::POST, "/api/session/start", seconds{10}, B::always, T::body},
    {E::session_end, M::POST, "/api/session/end", seconds{10}, B::always, T::body},
    {E::risk_event, M::POST, "/api/risk_event", seconds{10}, B::always, T::body},
    {E::send_daily_summary, M::POST, "/api/telegram/send_daily_summary", seconds{15}, B::always, T::body},
    {E::disclaimer_acceptance, M::POST, "/api/disclaimer_acceptance", seconds{10}, B::always, T::body},
    {E::get_latest_signal, M::GET, "/api/get_latest_signal", seconds{5}, B::always, T::body},
    {E::report_trade, M::POST, "/api/report_trade", seconds{10}, B::always, T::body},
    {E::report_failed_trade, M::POST, "/api/report_failed_trade", seconds{10}, B::always, T::body},
    {E::check_updates, M::POST, "/api/check_updates", seconds{10}, B::always, T::body},
    {E::get_pending_signals, M::GET, "/api/get_pending_signals/<token>", seconds{10}, B::never, T::path},
    {E::mark_signal_processed, M::POST, "/api/mark_signal_processed/<token>", seconds{5}, B::never, T::path},
    {E::signal_recovery_data, M::GET, "/api/signal_recovery_data", seconds{10}, B::never, T::query},
    {E::report_execution, M::POST, "/api/report_execution", seconds{10}, B::never, T::body},
    {E::notify_client, M::POST, "/api/notify_client", seconds{10}, B::caller, T::body},
    {E::update_balance, M::POST, "/api/update_balance", seconds{10}, B::never, T::body},
    {E::sync_positions, M::POST, "/api/sync_positions", seconds{15}, B::caller, T::body},
    {E::rs_event, M::POST, "/api/rs_event", seconds{5}, B::never, T::body},
    {E::get_slave_positions, M::GET, "/api/get_slave_positions", seconds{10}, B::never, T::query},
    {E::orphan_detected, M::POST, "/api/orphan/detected", seconds{10}, B::never, T::body},
    {E::orphan_transfer, M::POST, "/api/orphan/transfer", seconds{10}, B::never, T::body},
    {E::orphan_partial_close, M::POST, "/api/orphan/partial_close", seconds{10}, B::never, T::body},
    {E::orphan_closed, M::POST, "/api/orphan/closed", seconds{10}, B::never, T::body},
}};

// The table is indexed by the enumeration: a row out of place fails the build.
constexpr bool table_in_enum_order() {
    for (std::size_t i = 0; i < kEndpoints.size(); ++i) {
        if (static_cast<std::size_t>(kEndpoints[i].id) != i) return false;
    }
    return true;
}
static_assert(table_in_enum_order(), "endpoint rows must follow the Endpoint enumeration");

constexpr std::array<MarketInfo, 6> kMarkets{{
    {"NASDAQ", "NASDAQ", 5000, "active"},
    {"IBEX35", "IBEX 35", 5004, "coming_soon"},
    {"EURUSD", "EUR/USD", 5005, "coming_soon"},
    {"XAUUSD", "XAU/USD (Oro)", 5006, "coming_soon"},
    {"DAX", "DAX", 5007, "coming_soon"},
    {"SP500", "S&P 500", 5008, "coming_soon"},
}};

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

using platform::upper;

}  // namespace

const std::array<EndpointInfo, 25>& endpoint_table() { return kEndpoints; }

const EndpointInfo& endpoint(Endpoint id) { return kEndpoints.at(static_cast<std::size_t>(id)); }

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string endpoint_url(std::string_view base, Endpoint id, std::string_view token) {
    const EndpointInfo& info = endpoint(id);
    std::string url(without_trailing_slashes(base));
    switch (info.token_in) {
        case TokenIn::path: {
            std::string_view path = info.path;
            path.remove_suffix(kTokenPlaceholder.size());
            url.append(path);
            url.append(percent_encode(token));
            break;
        }
        case TokenIn::query:
            url.append(info.path);
            url.append("?token=");
            url.append(percent_encode(token));
            break;
        case TokenIn::body:
            url.append(info.path);
            break;
    }
    return url;
}

platform::HttpRequest endpoint_request(Endpoint id, std::optional<std::string> bearer_token) {
    const EndpointInfo& info = endpoint(id);
    platform::HttpRequest request;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(info.timeout);
    if (info.bearer != BearerUse::never && bearer_token) request.bearer = std::move(bearer_token);
    return request;
}

std::string default_server_url() { return server_base_url(kDefaultServerHost, kDefaultMarketPort); }

std::string server_base_url(std::string_view base_server_ip, int port) {
    return std::string(without_trailing_slashes(base_server_ip)) + ":" + std::to_string(port);
}

const std::array<MarketInfo, 6>& market_table() { return kMarkets; }

const MarketInfo* find_market(std::string_view key) {
    const std::string wanted = upper(key);
    for (const auto& market : kMarkets) {
        if (market.key == wanted) return &market;
    }
    return nullptr;
}

int market_port(std::string_view key) {
    const MarketInfo* market = find_market(key.empty() ? std::string_view("NASDAQ") : key);
    return market ? market->port : kMarkets.front().port;
}

std::string server_url_for_market(std::string_view base_server_ip, std::string_view market_key) {
    return server_base_url(base_server_ip, market_port(market_key));
}

}  // namespace tandrel::server
