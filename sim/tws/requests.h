#pragma once
// Decoders of the client requests other than placeOrder, one struct per request.
#include <string>
#include <string_view>

#include "order_ticket.h"

namespace tandrel::sim::tws {

struct MktDataRequest {
    int req_id = 0;
    ContractFields contract;
    std::string generic_ticks;
    bool snapshot = false;
    bool regulatory_snapshot = false;
};

struct ContractDetailsRequest {
    int req_id = 0;
    ContractFields contract;
};

struct HistoricalRequest {
    int req_id = 0;
    ContractFields contract;
    std::string end_date_time, bar_size, duration, what_to_show;
    bool use_rth = false;
    int format_date = 1;
    bool keep_up_to_date = false;
};

struct CancelOrderRequest {
    int order_id = 0;
};

struct AccountSummaryRequest {
    int req_id = 0;
    std::string group, tags;
};

struct AccountUpdatesRequest {
    bool subscribe = false;
    std::string account;
};

struct ExecutionsRequest {
    int req_id = 0;
    int client_id = 0;
    std::string account, time, symbol, sec_type, exchange, side;
};

// Each reads the whole payload (message id first) and throws wire::DecodeError when a field
// is missing or not of its kind.
MktDataRequest decode_req_mkt_data(std::string_view payload, int v);
ContractDetailsRequest decode_req_contract_details(std::string_view payload, int v);
HistoricalRequest decode_req_historical_data(std::string_view payload, int v);
CancelOrderRequest decode_cancel_order(std::string_view payload, int v);
AccountSummaryRequest decode_req_account_summary(std::string_view payload);
AccountUpdatesRequest decode_req_account_updates(std::string_view payload);
ExecutionsRequest decode_req_executions(std::string_view payload);
// Requests whose only content is one number after the message id and version (request id,
// order count, market data type, ...).
int decode_single_int(std::string_view payload);

}  // namespace tandrel::sim::tws
