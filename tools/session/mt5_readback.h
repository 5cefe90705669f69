#pragma once
// What the MetaTrader 5 simulator (tandrel-sim-mt5) received and holds at the end of a session,
// in the session readback's terms: every trade request the terminal got (order_send, accepted or
// refused, with the deal it made), the account's tickets grouped by symbol and direction as the
// adapter groups them, and the account's equity and balance.
#include <string>
#include <vector>

#include "session/json_http.h"
#include "session/readback.h"

namespace tandrel::tools {

// Every order_send the terminal received, in order, with the moment it arrived on the
// simulator's clock. A deal that was done carries its fill (volume and average price of the
// deals it made).
std::vector<BrokerOrder> read_mt5_orders(const JsonHttp& mt5);

// The orders, the positions (one per symbol and direction, volume-weighted open price, sells
// negative) and the account (login; equity as the net liquidation, balance as the cash).
BrokerReadback read_mt5_side(const JsonHttp& mt5);

// "BUY", "SELL" for the order types of MQL5 (even types buy, odd types sell).
std::string mt5_side_of(int order_type);
// How the readback names a trade request: "MKT" for a deal, "LMT" / "STP" / "STP LMT" for a
// pending order, else the action ("SLTP", "MODIFY", "REMOVE", "CLOSE_BY").
std::string mt5_request_kind(int action, int order_type);

}  // namespace tandrel::tools
