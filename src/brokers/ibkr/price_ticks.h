#pragma once
// Order prices on the instrument's tick. TWS refuses (error 110, "The price does not conform to
// the minimum price variation for this contract") a limit, stop or trailing price that is not a
// whole number of ticks, and the master may send any price (190.123). Every price the adapter
// sends goes through align_order_prices first.
//
// The rounding never lets the order do something the master's price did not allow; the price
// moves by less than one tick:
// - limit prices (entries, take-profits, limit closes): a BUY rounds down, a SELL rounds up, so
//   the fill is never worse than the master's price;
// - stop prices (stop orders, stop-losses, stop updates, trailing stop prices): a SELL stop
//   rounds down, a BUY stop rounds up, away from the market of the position it protects, so a
//   protection is never tighter than asked and a stop never triggers before the master's price
//   is crossed;
// - trailing amounts round up: the trail is never tighter than asked.
// A price already on the tick (within a millionth of a tick: prices travel as decimal texts) is
// left as it is.
#include <optional>
#include <string>

#include "tws/types.h"

namespace tandrel::brokers::ibkr {

// Without contract details: US stocks trade in cents at or above 1 USD, in 0.0001 below.
inline constexpr double kDefaultTick = 0.01;
inline constexpr double kSubDollarTick = 0.0001;

// The increment for a price: the contract's minimum tick (kDefaultTick when unknown); below
// 1 USD the sub-dollar tick when that is finer (TWS reports 0.01 for stocks that trade in
// 0.0001 below a dollar).
double tick_for(double price, std::optional<double> min_tick);

enum class TickRounding { down, up };

// The price on a whole number of ticks in the given direction (unchanged when already on one,
// when it is unset, not finite or not above 0; at least one tick).
double round_to_tick(double price, double tick, TickRounding direction);

// Rounds the order's limit price, stop price and trailing amount by the rules above, and logs
// one line naming what moved when anything did.
void align_order_prices(tws::Order& order, const std::string& symbol, std::optional<double> min_tick);

// The minimum tick last read from a symbol's contract details, kept for the process (a property
// of the instrument): used when a later contract-details request fails.
void remember_min_tick(const std::string& symbol, double min_tick);
std::optional<double> known_min_tick(const std::string& symbol);

}  // namespace tandrel::brokers::ibkr
