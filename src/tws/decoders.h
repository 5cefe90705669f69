#pragma once
// Decoders of single messages, per domain. Each takes a reader positioned just after the
// message id. Used by decode_message(); declared here so tests and tools can reach them.
// The *_view forms fill a frame-bound record (messages.h).
#include "tws/field_cursor.h"
#include "tws/messages.h"
#include "tws/wire.h"

namespace tandrel::tws::decode {

// session (decode_session.cpp)
msg::NextValidId next_valid_id(FieldReader& r);
msg::ManagedAccounts managed_accounts(FieldReader& r);
msg::CurrentTime current_time(FieldReader& r);
msg::Error error(FieldReader& r, const ServerFeatures& f);

// account (decode_account.cpp)
msg::Boxed<msg::PositionData> position(FieldReader& r);
msg::Boxed<msg::PositionData> position(FieldCursor& r);
msg::PositionEnd position_end(FieldReader& r);
void account_value_view(FieldReader& r, msg::AccountLineView& line);
msg::Boxed<msg::PortfolioValue> portfolio_value(FieldReader& r);
msg::Boxed<msg::PortfolioValue> portfolio_value(FieldCursor& r);
msg::AccountUpdateTime account_update_time(FieldReader& r);
msg::AccountDownloadEnd account_download_end(FieldReader& r);
void account_summary_view(FieldReader& r, msg::AccountLineView& line);
msg::AccountSummaryEnd account_summary_end(FieldReader& r);

// orders (decode_orders.cpp)
msg::Boxed<msg::OpenOrder> open_order(FieldReader& r, const ServerFeatures& f);
// The same read in one walk: the record is only sound while the cursor is ok().
msg::Boxed<msg::OpenOrder> open_order(FieldCursor& r, const ServerFeatures& f);
msg::OpenOrderEnd open_order_end(FieldReader& r);
msg::Boxed<msg::CompletedOrder> completed_order(FieldReader& r, const ServerFeatures& f);
msg::CompletedOrdersEnd completed_orders_end(FieldReader& r);
void order_status_view(FieldReader& r, msg::OrderStatusView& s);
void execution_view(FieldReader& r, const ServerFeatures& f, msg::ExecutionView& e);
msg::ExecutionDataEnd execution_data_end(FieldReader& r);
void commission_report_view(FieldReader& r, msg::CommissionReportView& report);

// contracts (decode_contracts.cpp)
msg::Boxed<msg::ContractData> contract_data(FieldReader& r, const ServerFeatures& f);
msg::ContractDataEnd contract_data_end(FieldReader& r);

// market data (decode_market_data.cpp)
msg::TickPrice tick_price(FieldReader& r);
msg::TickSize tick_size(FieldReader& r);
msg::TickGeneric tick_generic(FieldReader& r);
void tick_string_view(FieldReader& r, msg::TickStringView& tick);
msg::TickSnapshotEnd tick_snapshot_end(FieldReader& r);
msg::MarketDataType market_data_type(FieldReader& r);

// history (decode_history.cpp)
msg::HistoricalData historical_data(FieldReader& r);

// A count field that sizes a repeated block: negative or larger than the fields left is corrupt.
int read_count(FieldReader& r, int fields_per_item);
// The same for the cursor, which fails instead of throwing.
inline int read_count(FieldCursor& r, int fields_per_item) { return r.next_count(fields_per_item); }

}  // namespace tandrel::tws::decode
