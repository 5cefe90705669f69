#pragma once
// What the broker holds, as the risk selector reads it from the adapter's positions (one entry
// per broker in multi-broker mode).
#include <optional>
#include <string>
#include <vector>

#include "model/trading_types.h"

namespace tandrel::signals {

// The price the selector watches: the current price of the first position in the symbol that
// has one (the selector asks for no quotes; a symbol the broker no longer lists has none).
std::optional<double> current_price(const std::optional<std::vector<model::Position>>& held, const std::string& symbol);

// Shares held in the direction (long: held long; short: held short), over every entry of the
// symbol; 0 when the net holding is the other way or nothing.
double held_in_direction(const std::vector<model::Position>& held, const std::string& symbol, bool is_long);

// Whether the account holds the symbol at all.
bool account_holds(const std::vector<model::Position>& held, const std::string& symbol);

}  // namespace tandrel::signals
