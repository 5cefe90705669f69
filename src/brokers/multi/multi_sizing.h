#pragma once
// The pure rules of one multi-broker order: the capital proportions of the brokers, the split
// of a total quantity by them, the capital-independent quantity of one broker, the per-broker
// price gate, and the quantity of a partial close. No broker is asked here.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/fractional_sizing.h"
#include "model/trading_types.h"

namespace tandrel::brokers::multi {

// A broker whose live price deviates against the trade by more than this fraction (0.15 %)
// from the master's reference price gets no order.
inline constexpr double MAX_BROKER_DEVIATION_PCT = 0.0015;

struct BrokerCapital {
    std::string broker;
    double capital = 0.0;
    double proportion = 0.0;  // capital / total, 0 when the total is not above 0
};

struct CapitalProportions {
    std::vector<BrokerCapital> brokers;  // the brokers that gave a snapshot, in order
    double total = 0.0;

    const BrokerCapital* find(const std::string& broker) const;
};

// The capital of a proportion: buying_power when above 0, else balance.
double proportion_capital(const model::AccountInfo& account);
// The capital of capital-independent sizing: balance when above 0, else buying_power.
double sizing_capital(const model::AccountInfo& account);

// From each broker's snapshot (no value: left out).
CapitalProportions capital_proportions(
    const std::vector<std::pair<std::string, std::optional<model::AccountInfo>>>& snapshots);

// One broker's share of a proportional split.
struct BrokerShare {
    std::string broker;
    double quantity = 0.0;
    double proportion = 0.0;
    double capital = 0.0;
};

// The total split over the connected brokers in order: a broker without a proportion gets
// nothing; the last connected broker gets the remainder (only when it has a proportion); every
// other gets total x proportion, rounded to 6 decimals when the total has a fraction, else
// truncated toward zero. 7786 at 0.89 / 0.11 -> 6929 / 857.
std::vector<BrokerShare> proportional_split(double total_quantity, const std::vector<std::string>& connected,
                                            const CapitalProportions& proportions);

// Capital-independent sizing of one broker: capital x capital_pct at the price, in fractions
// when the broker's own capital is above 0 and below the fractional threshold.
struct IndependentQuantity {
    double capital = 0.0;
    double capital_to_use = 0.0;
    model::DesiredQuantity quantity;
};
IndependentQuantity independent_quantity(const model::AccountInfo& account, double capital_pct, double price);

enum class PriceVerdict {
    no_price,      // the broker gave no price: never vetoed for it
    vetoed,        // against the trade by more than the limit
    in_favour,     // in favour of the trade by more than the limit
    within_range,
};

struct PriceCheck {
    PriceVerdict verdict = PriceVerdict::no_price;
    double deviation = 0.0;         // abs(price - reference) / reference
    double signed_deviation = 0.0;  // (price - reference) / reference
};

// BUY: a price above the reference is against the trade; SELL: a price below it.
PriceCheck check_broker_price(model::OrderAction action, std::optional<double> broker_price, double reference_price);

// Units to close of a position for a partial close: max(1, |held| x fraction rounded half to
// even), then at most |held| truncated to a whole number (0 for a holding below one unit).
double partial_close_quantity(double held_quantity, double fraction);

}  // namespace tandrel::brokers::multi
