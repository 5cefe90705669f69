#pragma once
// The kind of instrument behind a position. The client trades US stocks; an account may also
// hold options or futures (on the same underlying symbol: an AAPL call beside AAPL shares). Such
// a position is not a stock position of its symbol: it is not shown as one, not sized, closed or
// synced as one, and its price is not the stock's. Only the liquidation of the whole account
// closes it, on its own contract.
#include <string>

#include "tws/connection.h"
#include "tws/types.h"

namespace tandrel::brokers::ibkr {

// A stock: secType "STK", or no secType at all (a record that does not name one is read as the
// stock the client's own orders are for).
bool is_stock(const tws::Contract& contract);

// True for a stock of `symbol`; a position of another kind on the same symbol is noted (once).
bool is_stock_of(const tws::Contract& contract, const std::string& symbol);

// Logs, once per instrument for the process, that its position is not a stock and is left
// alone by everything but the liquidation.
void note_not_a_stock(const tws::Contract& contract);

// A short text of the instrument: the symbol for a stock, else the symbol, secType and the local
// symbol (or expiry, strike and right) as TWS names them.
std::string describe_instrument(const tws::Contract& contract);

// The contract a position is closed with: its own (completed by a contract-details request when
// it has no conId), routed SMART when it names no exchange (TWS refuses an order without one).
tws::Contract closing_contract(tws::Connection& c, const tws::Position& position);

}  // namespace tandrel::brokers::ibkr
