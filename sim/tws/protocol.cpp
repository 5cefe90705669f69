#include "protocol.h"

namespace tandrel::sim::tws {

const char* incoming_name(int id) {
    switch (id) {
        case in::req_mkt_data: return "reqMktData";
        case in::cancel_mkt_data: return "cancelMktData";
        case in::place_order: return "placeOrder";
        case in::cancel_order: return "cancelOrder";
        case in::req_open_orders: return "reqOpenOrders";
        case in::req_account_data: return "reqAccountUpdates";
        case in::req_executions: return "reqExecutions";
        case in::req_ids: return "reqIds";
        case in::req_contract_data: return "reqContractDetails";
        case in::req_auto_open_orders: return "reqAutoOpenOrders";
        case in::req_all_open_orders: return "reqAllOpenOrders";
        case in::req_managed_accts: return "reqManagedAccts";
        case in::req_historical_data: return "reqHistoricalData";
        case in::cancel_historical_data: return "cancelHistoricalData";
        case in::req_current_time: return "reqCurrentTime";
        case in::req_global_cancel: return "reqGlobalCancel";
        case in::req_market_data_type: return "reqMarketDataType";
        case in::req_positions: return "reqPositions";
        case in::req_account_summary: return "reqAccountSummary";
        case in::cancel_account_summary: return "cancelAccountSummary";
        case in::cancel_positions: return "cancelPositions";
        case in::start_api: return "startApi";
        case in::req_completed_orders: return "reqCompletedOrders";
        default: return "unknown";
    }
}

const char* outgoing_name(int id) {
    switch (id) {
        case out::tick_price: return "tickPrice";
        case out::tick_size: return "tickSize";
        case out::completed_order: return "completedOrder";
        case out::completed_orders_end: return "completedOrdersEnd";
        case out::order_status: return "orderStatus";
        case out::err_msg: return "error";
        case out::open_order: return "openOrder";
        case out::acct_value: return "updateAccountValue";
        case out::portfolio_value: return "updatePortfolio";
        case out::acct_update_time: return "updateAccountTime";
        case out::next_valid_id: return "nextValidId";
        case out::contract_data: return "contractDetails";
        case out::execution_data: return "execDetails";
        case out::managed_accts: return "managedAccounts";
        case out::historical_data: return "historicalData";
        case out::tick_generic: return "tickGeneric";
        case out::tick_string: return "tickString";
        case out::current_time: return "currentTime";
        case out::contract_data_end: return "contractDetailsEnd";
        case out::open_order_end: return "openOrderEnd";
        case out::acct_download_end: return "accountDownloadEnd";
        case out::execution_data_end: return "execDetailsEnd";
        case out::tick_snapshot_end: return "tickSnapshotEnd";
        case out::market_data_type: return "marketDataType";
        case out::commission_report: return "commissionReport";
        case out::position: return "position";
        case out::position_end: return "positionEnd";
        case out::account_summary: return "accountSummary";
        case out::account_summary_end: return "accountSummaryEnd";
        case out::tick_req_params: return "tickReqParams";
        default: return "unknown";
    }
}

}  // namespace tandrel::sim::tws
