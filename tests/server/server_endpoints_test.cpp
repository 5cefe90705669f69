#include "server/server_endpoints.h"

#include <set>

#include <gtest/gtest.h>

namespace tandrel::server {
namespace {

constexpr const char* kBase = "http://10.0.0.5:5000";
constexpr const char* kToken = "123e4567-e89b-12d3-a456-426614174000";

struct Row {
    Endpoint id;
    HttpMethod method;
    const char* url;  // for kBase and kToken
    int timeout_s;
    BearerUse bearer;
};

const Row kRows[] = {
    {Endpoint::register_client, HttpMethod::POST, "http://10.0.0.5:5000/api/register_client", 10, BearerUse::always},
    {Endpoint::verify_token_exists, HttpMethod::GET,
     "http://10.0.0.5:5000/api/verify_token_exists/123e4567-e89b-12d3-a456-426614174000", 5, BearerUse::never},
    {Endpoint::heartbeat, HttpMethod::POST, "http://10.0.0.5:5000/api/heartbeat", 5, BearerUse::always},
    {Endpoint::session_start, HttpMethod::POST, "http://10.0.0.5:5000/api/session/start", 10, BearerUse::always},
    {Endpoint::session_end, HttpMethod::POST, "http://10.0.0.5:5000/api/session/end", 10, BearerUse::always},
    {Endpoint::risk_event, HttpMethod::POST, "http://10.0.0.5:5000/api/risk_event", 10, BearerUse::always},
    {Endpoint::send_daily_summary, HttpMethod::POST, "http://10.0.0.5:5000/api/telegram/send_daily_summary", 15,
     BearerUse::always},
    {Endpoint::disclaimer_acceptance, HttpMethod::POST, "http://10.0.0.5:5000/api/disclaimer_acceptance", 10,
     BearerUse::always},
    {Endpoint::get_latest_signal, HttpMethod::GET, "http://10.0.0.5:5000/api/get_latest_signal", 5, BearerUse::always},
    {Endpoint::report_trade, HttpMethod::POST, "http://10.0.0.5:5000/api/report_trade", 10, BearerUse::always},
    {Endpoint::report_failed_trade, HttpMethod::POST, "http://10.0.0.5:5000/api/report_failed_trade", 10,
     BearerUse::always},
    {Endpoint::check_updates, HttpMethod::POST, "http://10.0.0.5:5000/api/check_updates", 10, BearerUse::always},
    {Endpoint::get_pending_signals, HttpMethod::GET,
     "http://10.0.0.5:5000/api/get_pending_signals/123e4567-e89b-12d3-a456-426614174000", 10, BearerUse::never},
    {Endpoint::mark_signal_processed, HttpMethod::POST,
     "http://10.0.0.5:5000/api/mark_signal_processed/123e4567-e89b-12d3-a456-426614174000", 5, BearerUse::never},
    {Endpoint::signal_recovery_data, HttpMethod::GET,
     "http://10.0.0.5:5000/api/signal_recovery_data?token=123e4567-e89b-12d3-a456-426614174000", 10,
     BearerUse::never},
    {Endpoint::report_execution, HttpMethod::POST, "http://10.0.0.5:5000/api/report_execution", 10, BearerUse::never},
    {Endpoint::notify_client, HttpMethod::POST, "http://10.0.0.5:5000/api/notify_client", 10, BearerUse::caller},
    {Endpoint::update_balance, HttpMethod::POST, "http://10.0.0.5:5000/api/update_balance", 10, BearerUse::never},
    {Endpoint::sync_positions, HttpMethod::POST, "http://10.0.0.5:5000/api/sync_positions", 15, BearerUse::caller},
    {Endpoint::rs_event, HttpMethod::POST, "http://10.0.0.5:5000/api/rs_event", 5, BearerUse::never},
    {Endpoint::get_slave_positions, HttpMethod::GET,
     "http://10.0.0.5:5000/api/get_slave_positions?token=123e4567-e89b-12d3-a456-426614174000", 10, BearerUse::never},
    {Endpoint::orphan_detected, HttpMethod::POST, "http://10.0.0.5:5000/api/orphan/detected", 10, BearerUse::never},
    {Endpoint::orphan_transfer, HttpMethod::POST, "http://10.0.0.5:5000/api/orphan/transfer", 10, BearerUse::never},
    {Endpoint::orphan_partial_close, HttpMethod::POST, "http://10.0.0.5:5000/api/orphan/partial_close", 10,
     BearerUse::never},
    {Endpoint::orphan_closed, HttpMethod::POST, "http://10.0.0.5:5000/api/orphan/closed", 10, BearerUse::never},
};

TEST(EndpointTable, EveryRowBuildsItsUrlAndRequest) {
    ASSERT_EQ(std::size(kRows), endpoint_table().size());
    std::set<std::string_view> paths;
    for (const Row& row : kRows) {
        const EndpointInfo& info = endpoint(row.id);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(info.method, row.method) << info.path;
        EXPECT_EQ(info.bearer, row.bearer) << info.path;
        EXPECT_EQ(info.timeout, std::chrono::seconds(row.timeout_s)) << info.path;
        EXPECT_EQ(endpoint_url(kBase, row.id, kToken), row.url);
        EXPECT_TRUE(paths.insert(info.path).second) << "duplicate path " << info.path;

        const platform::HttpRequest with_token = endpoint_request(row.id, std::string("master-token"));
        EXPECT_EQ(with_token.timeout, std::chrono::milliseconds(row.timeout_s * 1000)) << info.path;
        EXPECT_EQ(with_token.bearer.has_value(), row.bearer != BearerUse::never) << info.path;
        if (with_token.bearer) {
            EXPECT_EQ(*with_token.bearer, "master-token");
        }
        EXPECT_FALSE(endpoint_request(row.id).bearer) << info.path;
    }
}

TEST(EndpointUrl, BaseSlashDroppedAndTokenEncoded) {
    EXPECT_EQ(endpoint_url("http://h:5000/", Endpoint::heartbeat), "http://h:5000/api/heartbeat");
    EXPECT_EQ(endpoint_url("http://h:5000", Endpoint::heartbeat, "ignored-for-body-tokens"),
              "http://h:5000/api/heartbeat");
    // A token can never change the path or the query.
    EXPECT_EQ(endpoint_url("http://h:5000", Endpoint::get_pending_signals, "../admin?x=1"),
              "http://h:5000/api/get_pending_signals/..%2Fadmin%3Fx%3D1");
    EXPECT_EQ(endpoint_url("http://h:5000", Endpoint::get_slave_positions, "a&b=c d"),
              "http://h:5000/api/get_slave_positions?token=a%26b%3Dc%20d");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("\xC3\xB1"), "%C3%B1");
    EXPECT_EQ(kSyncPositionsStartupTimeout, std::chrono::seconds(10));
}

TEST(ServerBaseAddress, HostPlusMarketPort) {
    EXPECT_EQ(default_server_url(), "http://127.0.0.1:5000");
    EXPECT_EQ(server_base_url("https://signals.example.com", 5004), "https://signals.example.com:5004");
    EXPECT_EQ(server_base_url("http://10.0.0.5/", 5000), "http://10.0.0.5:5000");

    struct Case {
        const char* market;
        int port;
    } cases[] = {
        {"NASDAQ", 5000}, {"nasdaq", 5000}, {"", 5000},     {"IBEX35", 5004}, {"EURUSD", 5005},
        {"XAUUSD", 5006}, {"dax", 5007},    {"SP500", 5008}, {"FTSE", 5000},  // unknown: the NASDAQ row
    };
    for (const auto& c : cases) {
        EXPECT_EQ(market_port(c.market), c.port) << c.market;
        EXPECT_EQ(server_url_for_market("http://10.0.0.5", c.market), "http://10.0.0.5:" + std::to_string(c.port));
    }
    EXPECT_EQ(find_market("FTSE"), nullptr);
    ASSERT_NE(find_market("sp500"), nullptr);
    EXPECT_EQ(find_market("sp500")->display, "S&P 500");
}

TEST(MarketTable, MenuOrderWithOneActiveMarket) {
    const auto& markets = market_table();
    const char* keys[] = {"NASDAQ", "IBEX35", "EURUSD", "XAUUSD", "DAX", "SP500"};
    const char* displays[] = {"NASDAQ", "IBEX 35", "EUR/USD", "XAU/USD (Oro)", "DAX", "S&P 500"};
    int active = 0;
    for (std::size_t i = 0; i < markets.size(); ++i) {
        EXPECT_EQ(markets[i].key, keys[i]);
        EXPECT_EQ(markets[i].display, displays[i]);
        active += markets[i].status == "active";
    }
    EXPECT_EQ(active, 1);
    EXPECT_EQ(markets[0].status, "active");
}

}  // namespace
}  // namespace tandrel::server
