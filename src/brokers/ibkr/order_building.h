#pragma once
// From a TradeSignal to the TWS order the adapter sends, including the cash-quantity order of
// a fractional buy.
#include "model/trading_types.h"
#include "tws/types.h"

namespace tandrel::brokers::ibkr {

// The SMART-routed US stock contract of a symbol.
tws::Contract stock_contract(const std::string& symbol);

// The order for a signal:
// - a buy with a fractional quantity, MARKET or LIMIT: a cash-quantity order ("MKT"/"LMT",
//   cashQty = quantity x reference/limit price rounded to 2 decimals, totalQuantity 0, tif
//   "DAY") when the cash reaches IBKR_FRACTIONAL_MIN_USD, else a whole-share order for the
//   truncated quantity; a MARKET buy without a reference price also goes whole-share;
// - otherwise MARKET "MKT", LIMIT "LMT" at the limit price, STOP "STP" with auxPrice = stop
//   price, STOP_LIMIT and TRAILING a market order; quantity unchanged, tif "DAY".
// Every order carries its time in force: one left unset draws TWS's notice 10349 ("Order TIF
// was set to DAY based on order preset") and the preset of whoever set up the TWS.
// Throws std::invalid_argument for a LIMIT signal without a limit price (nothing is sent).
tws::Order build_order(const model::TradeSignal& signal);

// "BUY" for a buy signal, "SELL" for every other.
std::string order_action(model::OrderAction action);

inline constexpr const char* kDayTif = "DAY";

// A market order ("MKT") for the quantity; tif as given.
tws::Order market_order(const std::string& action, double quantity, const std::string& tif = kDayTif);

}  // namespace tandrel::brokers::ibkr
