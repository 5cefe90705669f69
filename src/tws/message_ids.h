#pragma once
// Message ids of the TWS API: the first field of every frame after the handshake.
namespace tandrel::tws {

// Messages the server sends.
enum class InMsg : int {
    tick_price = 1,
    tick_size = 2,
    order_status = 3,
    error = 4,
    open_order = 5,
    account_value = 6,
    portfolio_value = 7,
    account_update_time = 8,
    next_valid_id = 9,
    contract_data = 10,
    execution_data = 11,
    managed_accounts = 15,
    historical_data = 17,
    tick_generic = 45,
    tick_string = 46,
    current_time = 49,
    contract_data_end = 52,
    open_order_end = 53,
    account_download_end = 54,
    execution_data_end = 55,
    tick_snapshot_end = 57,
    market_data_type = 58,
    commission_report = 59,
    position = 61,
    position_end = 62,
    account_summary = 63,
    account_summary_end = 64,
    tick_req_params = 81,
    order_bound = 100,
    completed_order = 101,
    completed_orders_end = 102,
};

// Messages the client sends.
enum class OutMsg : int {
    req_mkt_data = 1,
    cancel_mkt_data = 2,
    place_order = 3,
    cancel_order = 4,
    req_open_orders = 5,
    req_account_data = 6,
    req_executions = 7,
    req_ids = 8,
    req_contract_data = 9,
    req_auto_open_orders = 15,
    req_all_open_orders = 16,
    req_managed_accts = 17,
    req_historical_data = 20,
    cancel_historical_data = 25,
    req_current_time = 49,
    req_global_cancel = 58,
    req_market_data_type = 59,
    req_positions = 61,
    req_account_summary = 62,
    cancel_account_summary = 63,
    cancel_positions = 64,
    start_api = 71,
    req_completed_orders = 99,
};

}  // namespace tandrel::tws
