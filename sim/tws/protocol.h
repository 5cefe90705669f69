#pragma once
// Message ids, server-version features and error texts of the TWS API as the server side
// speaks them. The version a connection negotiated decides which optional fields travel.
namespace tandrel::sim::tws {

// Messages a client sends.
namespace in {
inline constexpr int req_mkt_data = 1;
inline constexpr int cancel_mkt_data = 2;
inline constexpr int place_order = 3;
inline constexpr int cancel_order = 4;
inline constexpr int req_open_orders = 5;
inline constexpr int req_account_data = 6;
inline constexpr int req_executions = 7;
inline constexpr int req_ids = 8;
inline constexpr int req_contract_data = 9;
inline constexpr int req_auto_open_orders = 15;
inline constexpr int req_all_open_orders = 16;
inline constexpr int req_managed_accts = 17;
inline constexpr int req_historical_data = 20;
inline constexpr int cancel_historical_data = 25;
inline constexpr int req_current_time = 49;
inline constexpr int req_global_cancel = 58;
inline constexpr int req_market_data_type = 59;
inline constexpr int req_positions = 61;
inline constexpr int req_account_summary = 62;
inline constexpr int cancel_account_summary = 63;
inline constexpr int cancel_positions = 64;
inline constexpr int start_api = 71;
inline constexpr int req_completed_orders = 99;
}  // namespace in

// Messages the server sends.
namespace out {
inline constexpr int tick_price = 1;
inline constexpr int tick_size = 2;
inline constexpr int order_status = 3;
inline constexpr int err_msg = 4;
inline constexpr int open_order = 5;
inline constexpr int acct_value = 6;
inline constexpr int portfolio_value = 7;
inline constexpr int acct_update_time = 8;
inline constexpr int next_valid_id = 9;
inline constexpr int contract_data = 10;
inline constexpr int execution_data = 11;
inline constexpr int managed_accts = 15;
inline constexpr int historical_data = 17;
inline constexpr int tick_generic = 45;
inline constexpr int tick_string = 46;
inline constexpr int current_time = 49;
inline constexpr int contract_data_end = 52;
inline constexpr int open_order_end = 53;
inline constexpr int acct_download_end = 54;
inline constexpr int execution_data_end = 55;
inline constexpr int tick_snapshot_end = 57;
inline constexpr int market_data_type = 58;
inline constexpr int commission_report = 59;
inline constexpr int position = 61;
inline constexpr int position_end = 62;
inline constexpr int account_summary = 63;
inline constexpr int account_summary_end = 64;
inline constexpr int tick_req_params = 81;
inline constexpr int completed_order = 101;
inline constexpr int completed_orders_end = 102;
}  // namespace out

// Server versions that introduced a field or changed a layout, within the range we serve.
namespace feature {
inline constexpr int min_supported = 163;          // FRACTIONAL_SIZE_SUPPORT: sizes as decimals
inline constexpr int max_supported = 193;          // the last text-encoded layout we speak
inline constexpr int size_rules = 164;             // contract data: no version, size rules
inline constexpr int advanced_order_reject = 166;  // error: advanced reject JSON; order: override
inline constexpr int manual_order_time = 169;      // order and cancel: manual order time
inline constexpr int pegbest_pegmid_offsets = 170;
inline constexpr int fa_profile_desupport = 177;   // order: faProfile no longer sent
inline constexpr int pending_price_revision = 178; // execution: pendingPriceRevision
inline constexpr int last_trade_date = 182;        // contract data: lastTradeDate
inline constexpr int customer_account = 183;
inline constexpr int professional_customer = 184;
inline constexpr int bond_accrued_interest = 185;  // open order: bondAccruedInterest
inline constexpr int ineligibility_reasons = 186;  // contract data: ineligibility reasons
inline constexpr int rfq_fields = 187;             // order, cancel: two RFQ fields...
inline constexpr int include_overnight = 189;
inline constexpr int undo_rfq_fields = 190;        // ...removed again
inline constexpr int cme_tagging_fields = 192;     // order, cancel, global cancel: CME tags
inline constexpr int cme_tagging_fields_in_open_order = 193;
}  // namespace feature

// Error codes and their texts as TWS words them.
namespace err {
inline constexpr int no_valid_id = -1;
inline constexpr int duplicate_order_id = 103;
inline constexpr int no_security_definition = 200;
inline constexpr int order_rejected = 201;
inline constexpr int order_cancelled = 202;
inline constexpr int hmds_error = 162;
inline constexpr int invalid_request = 321;
inline constexpr int client_id_in_use = 326;
inline constexpr int price_off_tick = 110;
inline constexpr int order_message = 399;
inline constexpr int tif_preset = 10349;
inline constexpr int not_subscribed = 354;
inline constexpr int cancel_not_found = 10147;
inline constexpr int cancel_not_cancellable = 10148;
inline constexpr int delayed_market_data = 10167;
inline constexpr int md_farm_ok = 2104;
inline constexpr int hmds_farm_ok = 2106;
inline constexpr int sec_def_farm_ok = 2158;
inline constexpr int max_rate_exceeded = 100;
inline constexpr int ib_link_lost = 1100;
inline constexpr int ib_link_restored_data_lost = 1101;
inline constexpr int ib_link_restored_data_kept = 1102;
inline constexpr int socket_port_reset = 1300;
inline constexpr int cash_qty_not_allowed = 10244;

inline constexpr const char* ib_link_lost_text = "Connectivity between IB and Trader Workstation has been lost.";
inline constexpr const char* ib_link_restored_data_lost_text =
    "Connectivity between IB and TWS has been restored- data lost.";
inline constexpr const char* ib_link_restored_data_kept_text =
    "Connectivity between IB and TWS has been restored- data maintained.";
inline constexpr const char* socket_port_reset_text =
    "TWS socket port has been reset and this connection is being dropped. Please reconnect on the new port - ";
inline constexpr const char* history_pacing_text = "Historical Market Data Service error message:Pacing violation";
inline constexpr const char* cash_qty_not_allowed_text = "Cash Quantity cannot be used for this order";

inline constexpr const char* no_security_definition_text =
    "No security definition has been found for the request";
inline constexpr const char* client_id_in_use_text =
    "Unable to connect as the client id is already in use. Retry with a unique client id.";
inline constexpr const char* duplicate_order_id_text = "Duplicate order id";
inline constexpr const char* price_off_tick_text =
    "The price does not conform to the minimum price variation for this contract.";
inline constexpr const char* tif_preset_text = "Order TIF was set to DAY based on order preset.";
}  // namespace err

// Tick types.
namespace tick {
inline constexpr int bid_size = 0;
inline constexpr int bid = 1;
inline constexpr int ask = 2;
inline constexpr int ask_size = 3;
inline constexpr int last = 4;
inline constexpr int last_size = 5;
inline constexpr int high = 6;
inline constexpr int low = 7;
inline constexpr int volume = 8;
inline constexpr int close = 9;
inline constexpr int open = 14;
inline constexpr int last_timestamp = 45;
inline constexpr int delayed_bid = 66;
inline constexpr int delayed_ask = 67;
inline constexpr int delayed_last = 68;
inline constexpr int delayed_bid_size = 69;
inline constexpr int delayed_ask_size = 70;
inline constexpr int delayed_last_size = 71;
inline constexpr int delayed_high = 72;
inline constexpr int delayed_low = 73;
inline constexpr int delayed_volume = 74;
inline constexpr int delayed_close = 75;
inline constexpr int delayed_open = 76;
inline constexpr int delayed_last_timestamp = 88;
}  // namespace tick

// Market data types of reqMarketDataType / marketDataType.
namespace md_type {
inline constexpr int live = 1;
inline constexpr int frozen = 2;
inline constexpr int delayed = 3;
inline constexpr int delayed_frozen = 4;
}  // namespace md_type

const char* incoming_name(int msg_id);
const char* outgoing_name(int msg_id);

}  // namespace tandrel::sim::tws
