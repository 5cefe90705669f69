#pragma once
// The requests that wait for their answer: each sends its request on the connection and pumps
// the connection (on the calling thread, its driver) until the answer is complete, TWS refuses
// it, the connection drops or the time-out passes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tws/connection.h"

namespace tandrel::tws {

// Outcome of a request that waits for its answer.
template <typename T>
struct RequestResult {
    std::vector<T> items;
    std::optional<msg::Error> error;  // TWS's error for the request
    std::string failure;              // "timed out after ...", "connection lost", ...
    bool ok() const { return failure.empty() && !error.has_value(); }
};

std::optional<std::int64_t> request_current_time(Connection& c, platform::Duration timeout);
RequestResult<ContractDetails> request_contract_details(Connection& c, const Contract& contract,
                                                        platform::Duration timeout);
RequestResult<Bar> request_historical_data(Connection& c, const Contract& contract,
                                           const request::HistoricalDataRequest& r, platform::Duration timeout);
// The account summary rows; the first call subscribes and waits for the end marker, later
// calls return the rows as TWS keeps them up to date.
RequestResult<AccountSummaryRow> request_account_summary(Connection& c, platform::Duration timeout);
// A one-shot market data snapshot of the contract.
RequestResult<Ticker> request_market_data_snapshot(Connection& c, const Contract& contract,
                                                   platform::Duration timeout);
bool request_positions(Connection& c, platform::Duration timeout);
bool request_open_orders(Connection& c, platform::Duration timeout);
bool request_all_open_orders(Connection& c, platform::Duration timeout);
// reqCompletedOrders (every client's orders that ended today); true when its end arrived.
bool request_completed_orders(Connection& c, platform::Duration timeout);
// reqExecutions with the filter; true when its end arrived in time (the executions are then in
// the session's fills, each with its orderRef).
bool request_executions(Connection& c, const request::ExecutionFilter& filter, platform::Duration timeout);

}  // namespace tandrel::tws
