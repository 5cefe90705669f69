// The requests of a connection that do not wait for their answer.
#include "tws/connection.h"

#include <utility>

namespace tandrel::tws {

// ---- requests that do not wait

void Connection::req_ids() {
    DriverGuard guard(*this);
    require_connected("reqIds");
    send(request::req_ids());
}

void Connection::req_current_time() {
    DriverGuard guard(*this);
    require_connected("reqCurrentTime");
    send(request::req_current_time());
}

void Connection::req_managed_accounts() {
    DriverGuard guard(*this);
    require_connected("reqManagedAccts");
    send(request::req_managed_accounts());
}

void Connection::req_positions() {
    DriverGuard guard(*this);
    require_connected("reqPositions");
    send(request::req_positions());
}

void Connection::req_account_updates(bool subscribe, const std::string& account) {
    DriverGuard guard(*this);
    require_connected("reqAccountUpdates");
    send(request::req_account_updates(subscribe, account));
}

int Connection::req_account_summary(const std::string& group, const std::string& tags) {
    DriverGuard guard(*this);
    require_connected("reqAccountSummary");
    const int id = next_request_id();
    session_state().begin_account_summary(id);
    send(request::req_account_summary(id, group, tags));
    return id;
}

void Connection::cancel_account_summary(int req_id) {
    DriverGuard guard(*this);
    require_connected("cancelAccountSummary");
    send(request::cancel_account_summary(req_id));
    if (account_summary_subscription() == req_id) set_account_summary_subscription(std::nullopt);
}

int Connection::req_contract_details(const Contract& contract) {
    DriverGuard guard(*this);
    require_connected("reqContractDetails");
    const int id = next_request_id();
    session_state().begin_contract_details(id);
    send(request::req_contract_details(features(), id, contract));
    return id;
}

const Trade& Connection::place_order(const Contract& contract, Order order) {
    DriverGuard guard(*this);
    require_connected("placeOrder");
    if (order.orderId == 0) order.orderId = next_order_id();
    std::string payload = request::place_order(features(), order.orderId, contract, order);
    send(std::move(payload));
    return session_state().record_placed_order(client_id(), order.orderId, contract, order);
}

void Connection::cancel_order(std::int64_t order_id) {
    DriverGuard guard(*this);
    require_connected("cancelOrder");
    send(request::cancel_order(features(), order_id));
}

void Connection::req_global_cancel() {
    DriverGuard guard(*this);
    require_connected("reqGlobalCancel");
    send(request::req_global_cancel(features()));
}

void Connection::req_open_orders() {
    DriverGuard guard(*this);
    require_connected("reqOpenOrders");
    send(request::req_open_orders());
}

void Connection::req_all_open_orders() {
    DriverGuard guard(*this);
    require_connected("reqAllOpenOrders");
    send(request::req_all_open_orders());
}

void Connection::req_completed_orders(bool api_only) {
    DriverGuard guard(*this);
    require_connected("reqCompletedOrders");
    send(request::req_completed_orders(api_only));
}

void Connection::req_auto_open_orders(bool auto_bind) {
    DriverGuard guard(*this);
    require_connected("reqAutoOpenOrders");
    send(request::req_auto_open_orders(auto_bind));
}

int Connection::req_executions(const request::ExecutionFilter& filter) {
    DriverGuard guard(*this);
    require_connected("reqExecutions");
    const int id = next_request_id();
    session_state().begin_executions(id);
    send(request::req_executions(id, filter));
    return id;
}

void Connection::req_market_data_type(int market_data_type) {
    DriverGuard guard(*this);
    require_connected("reqMarketDataType");
    send(request::req_market_data_type(market_data_type));
}

int Connection::req_mkt_data(const Contract& contract, const std::string& generic_tick_list,
                             bool snapshot, bool regulatory_snapshot) {
    DriverGuard guard(*this);
    require_connected("reqMktData");
    const int id = next_request_id();
    session_state().begin_ticker(id, contract);
    send(request::req_mkt_data(id, contract, generic_tick_list, snapshot, regulatory_snapshot));
    return id;
}

void Connection::cancel_mkt_data(int req_id) {
    DriverGuard guard(*this);
    session_state().end_ticker(req_id);
    require_connected("cancelMktData");
    send(request::cancel_mkt_data(req_id));
}

int Connection::req_historical_data(const Contract& contract,
                                    const request::HistoricalDataRequest& r) {
    DriverGuard guard(*this);
    require_connected("reqHistoricalData");
    const int id = next_request_id();
    session_state().begin_history(id);
    send(request::req_historical_data(id, contract, r));
    return id;
}

void Connection::cancel_historical_data(int req_id) {
    DriverGuard guard(*this);
    session_state().end_history(req_id);
    require_connected("cancelHistoricalData");
    send(request::cancel_historical_data(req_id));
}

// ---- bookkeeping

void Connection::forget_contract_details(int req_id) { session_state().end_contract_details(req_id); }

void Connection::forget_history(int req_id) { session_state().end_history(req_id); }

void Connection::forget_ticker(int req_id) { session_state().end_ticker(req_id); }

void Connection::set_account_summary_subscription(std::optional<int> req_id) {
    session_state().set_account_summary_subscription(req_id);
}

}  // namespace tandrel::tws
