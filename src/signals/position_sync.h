#pragma once
// The pieces of the position sync that need no poller: the account key of a broker account and
// the position entries the poller sends.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/broker_adapter.h"

namespace tandrel::signals {

// "IBKR:<account_id>" or "IBKR"; "MT5:<login>:<server>", "MT5:<login>" or "MT5"; any other
// broker name upper-cased (also when reading the adapter fails). adapter may be null.
std::string account_key(const std::string& broker_name, const model::BrokerAdapter* adapter);

// One entry per position: symbol, quantity (signed), entry_price, current_price (the entry price
// when the current price is 0), unrealized_pnl rounded to 2 decimals.
nlohmann::ordered_json prepare_positions_data(const std::vector<model::Position>& positions);

}  // namespace tandrel::signals
