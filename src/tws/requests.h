#pragma once
// Encoders of the client's requests, one function per message. Each returns the payload of one
// frame (fields only; the connection adds the length prefix) laid out for the negotiated server
// version. Field orders are documented in PROTOCOL.md beside this file.
#include <cstdint>
#include <string>
#include <string_view>

#include "tws/types.h"
#include "tws/versions.h"

namespace tandrel::tws::request {

// ---- session (encode_session.cpp)
// The bytes that open a connection: "API\0" and the length-prefixed version range.
std::string handshake(int min_version = kMinServerVersion, int max_version = kMaxServerVersion);
std::string start_api(int client_id, std::string_view optional_capabilities = "");
std::string req_ids(int num_ids = 1);
std::string req_current_time();
std::string req_managed_accounts();
std::string req_market_data_type(int market_data_type);

// ---- account (encode_account.cpp)
std::string req_positions();
std::string cancel_positions();
std::string req_account_updates(bool subscribe, std::string_view account);
std::string req_account_summary(int req_id, std::string_view group, std::string_view tags);
std::string cancel_account_summary(int req_id);

// ---- orders (encode_orders.cpp)
std::string place_order(const ServerFeatures& features, std::int64_t order_id,
                        const Contract& contract, const Order& order);
std::string cancel_order(const ServerFeatures& features, std::int64_t order_id,
                         std::string_view manual_order_cancel_time = "");
std::string req_global_cancel(const ServerFeatures& features);
std::string req_open_orders();
std::string req_all_open_orders();
// apiOnly: only the orders placed through the API.
std::string req_completed_orders(bool api_only);
std::string req_auto_open_orders(bool auto_bind);

struct ExecutionFilter {
    int clientId = 0;
    std::string acctCode;
    std::string time;  // "yyyymmdd-hh:mm:ss"
    std::string symbol;
    std::string secType;
    std::string exchange;
    std::string side;
};
std::string req_executions(int req_id, const ExecutionFilter& filter = {});

// ---- contracts (encode_contracts.cpp)
std::string req_contract_details(const ServerFeatures& features, int req_id,
                                 const Contract& contract);

// ---- market data (encode_market_data.cpp)
std::string req_mkt_data(int req_id, const Contract& contract, std::string_view generic_tick_list,
                         bool snapshot, bool regulatory_snapshot);
std::string cancel_mkt_data(int req_id);

// ---- history (encode_history.cpp)
struct HistoricalDataRequest {
    std::string endDateTime;  // empty: now
    std::string durationStr;  // "1 D", "1 M", "1 Y", ...
    std::string barSizeSetting;  // "1 min", "5 mins", "1 hour", "1 day", ...
    std::string whatToShow = "TRADES";
    bool useRTH = true;
    int formatDate = 1;
    bool keepUpToDate = false;
};
std::string req_historical_data(int req_id, const Contract& contract,
                                const HistoricalDataRequest& request);
std::string cancel_historical_data(int req_id);

}  // namespace tandrel::tws::request
