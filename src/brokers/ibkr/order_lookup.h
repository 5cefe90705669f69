#pragma once
// The open orders of the whole account as one connection can see them. A connection is told
// about its own orders as they change; orders of the other client ids (the dedicated
// clients', the emergency client's) it sees only through an all-open-orders listing, so every
// read here asks for a fresh listing first.
#include <cstdint>
#include <string>
#include <vector>

#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

struct OpenOrderView {
    std::int64_t order_id = 0;
    int client_id = 0;
    std::string symbol;
    std::string action;
    double quantity = 0.0;
    std::string order_type;
    std::string status;
    double filled = 0.0;
    double remaining = 0.0;
    double aux_price = 0.0;
};

// Asks TWS for every open order of the account (2 s) and returns those that are open: the
// connection's own orders by their live status, the others when the fresh listing named them.
// When the listing does not arrive in time, the connection's own view is used.
std::vector<OpenOrderView> all_open_orders(tws::Connection& c);

// Any order the connection knows (open or not) with that id, preferring its own client id.
const tws::Trade* find_known_trade(const tws::Connection& c, std::int64_t order_id);

}  // namespace tandrel::brokers::ibkr
