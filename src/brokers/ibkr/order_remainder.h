#pragma once
// The end of one order placed on a connection, as that connection sees it, and the cancel of
// the remainder of an order that is partly filled when its wait ends: what the caller is told
// must be what the order bought or sold, with nothing left to fill behind its back.
#include <cstdint>
#include <string>

#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

// "Filled", "Cancelled", "ApiCancelled", "Rejected", "Inactive": TWS will do nothing more.
bool finished_order(const std::string& status);
bool cancelled_order(const std::string& status);

// The order's status on this connection, empty when it has none.
std::string status_of(const tws::Connection& c, std::int64_t order_id);

// What the order filled so far: the status's count, or its fills' when they are ahead of it.
double filled_so_far(const tws::Trade* t);

// The average price of what the order filled: the status's, else the fills' own; 0 without.
double average_fill_price(const tws::Trade* t);

// Partly filled, not finished, not ended by TWS, on a connection that can still cancel it.
bool partly_filled_and_working(const tws::Connection& c, std::int64_t order_id);

// Cancels the remainder and waits (on the injectable clock, a few seconds) for TWS to confirm.
// True when the order is final now: cancelled, or filled in full while the cancel travelled;
// false when TWS has not confirmed, and then the order's end is not known.
bool cancel_remainder(tws::Connection& c, std::int64_t order_id, const std::string& symbol);

}  // namespace tandrel::brokers::ibkr
