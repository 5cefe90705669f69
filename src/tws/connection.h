#pragma once
// One TWS API connection: the transport (tws/transport.h: socket, handshake, pumping, the
// session state) and the requests that do not wait for their answer, each sent at once (behind
// the pacer) and answered into the session state as TWS replies. The requests that wait for
// their answer are in tws/blocking_requests.h.
//
// Threads: one driver at a time, as for the transport; the state accessors are the driver's.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tws/requests.h"
#include "tws/session_state.h"
#include "tws/transport.h"

namespace tandrel::tws {

// The tags of an account summary, all of them.
inline constexpr const char* kAllAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousDayEquityWithLoanValue,GrossPositionValue,RegTEquity,"
    "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
    "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
    "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
    "Leverage,$LEDGER:ALL";

class Connection : public Transport {
public:
    // ---- requests that do not wait
    void req_ids();
    void req_current_time();
    void req_managed_accounts();
    void req_positions();
    void req_account_updates(bool subscribe, const std::string& account);
    int req_account_summary(const std::string& group = "All",
                            const std::string& tags = kAllAccountSummaryTags);
    void cancel_account_summary(int req_id);
    int req_contract_details(const Contract& contract);
    // Sends the order (an orderId of 0 takes the next id) and records it as a trade of the
    // session. Throws std::invalid_argument for orders the encoder does not support.
    const Trade& place_order(const Contract& contract, Order order);
    void cancel_order(std::int64_t order_id);
    void req_global_cancel();
    void req_open_orders();
    void req_all_open_orders();
    void req_auto_open_orders(bool auto_bind);
    void req_completed_orders(bool api_only);
    int req_executions(const request::ExecutionFilter& filter = {});
    void req_market_data_type(int market_data_type);
    int req_mkt_data(const Contract& contract, const std::string& generic_tick_list = "",
                     bool snapshot = false, bool regulatory_snapshot = false);
    void cancel_mkt_data(int req_id);
    int req_historical_data(const Contract& contract, const request::HistoricalDataRequest& r);
    void cancel_historical_data(int req_id);

    // Drops what the session kept for a request whose answer was read (TWS is not told).
    void forget_contract_details(int req_id);
    void forget_history(int req_id);
    void forget_ticker(int req_id);
    // The account summary subscription kept open between requests, if any; cancel_account_summary
    // of it clears it, and so does a new connect.
    std::optional<int> account_summary_subscription() const { return state().account_summary_subscription(); }
    void set_account_summary_subscription(std::optional<int> req_id);

    // ---- state, as the adapter reads it
    std::vector<Position> positions() const { return state().positions(); }
    std::vector<PortfolioItem> portfolio() const { return state().portfolio(); }
    std::vector<AccountValue> account_values() const { return state().account_values(); }
    std::vector<AccountSummaryRow> account_summary() const { return state().account_summary(); }
    const std::vector<std::string>& managed_accounts() const { return state().managed_accounts(); }
    const std::deque<Trade>& trades() const { return state().trades(); }
    std::vector<const Trade*> open_trades() const { return state().open_trades(); }
    const Trade* trade(std::int64_t order_id) const { return state().find_trade(client_id(), order_id); }
    const Ticker* ticker(int req_id) const { return state().ticker(req_id); }
};

}  // namespace tandrel::tws
