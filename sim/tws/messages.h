#pragma once
// Encoders of what the server sends, laid out for the server version a connection negotiated.
#include <string>
#include <string_view>
#include <vector>

#include "account.h"
#include "history.h"
#include "market.h"
#include "orders.h"
#include "tws/wire.h"

namespace tandrel::sim::tws {

using wire::FieldWriter;

// Session and errors.
FieldWriter msg_error(int v, long long id, int code, std::string_view text);
FieldWriter msg_managed_accounts(const std::vector<std::string>& accounts);
FieldWriter msg_next_valid_id(int id);
FieldWriter msg_current_time(long long unix_seconds);

// Orders.
FieldWriter msg_open_order(int v, const SimOrder& o, const Instrument* ins);
FieldWriter msg_open_order_end();
// A finished order as reqCompletedOrders lists it (no order id or client id, fills and the
// completion time instead).
FieldWriter msg_completed_order(int v, const SimOrder& o, const Instrument* ins);
FieldWriter msg_completed_orders_end();
FieldWriter msg_order_status(int v, const SimOrder& o);
FieldWriter msg_execution(int v, int req_id, const Execution& e, const Instrument* ins);
FieldWriter msg_execution_end(int req_id);
FieldWriter msg_commission_report(const Execution& e);

// Account.
FieldWriter msg_position(const std::string& account, const Instrument& ins, double quantity, double avg_cost);
FieldWriter msg_position_end();
FieldWriter msg_account_value(const ValueRow& row, const std::string& account);
FieldWriter msg_portfolio(const Instrument& ins, const Holding& h, double mark, const std::string& account);
FieldWriter msg_account_time(std::string_view hhmm);
FieldWriter msg_account_download_end(const std::string& account);
FieldWriter msg_account_summary(int req_id, const std::string& account, const ValueRow& row);
FieldWriter msg_account_summary_end(int req_id);

// Contracts and market data.
FieldWriter msg_contract_data(int v, int req_id, const Instrument& ins);
FieldWriter msg_contract_data_end(int req_id);
FieldWriter msg_tick_price(int req_id, int tick_type, double price, double size, int attrib_mask);
FieldWriter msg_tick_size(int req_id, int tick_type, double size);
FieldWriter msg_tick_string(int req_id, int tick_type, std::string_view value);
FieldWriter msg_tick_req_params(int req_id, double min_tick, std::string_view bbo_exchange, int permissions);
FieldWriter msg_tick_snapshot_end(int req_id);
FieldWriter msg_market_data_type(int req_id, int type);
FieldWriter msg_historical_data(int req_id, const std::string& start, const std::string& end,
                                const std::vector<Bar>& bars);

}  // namespace tandrel::sim::tws
