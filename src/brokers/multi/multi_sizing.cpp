/*
 * Turns account snapshots into capital shares, shares into order quantities, and live prices into
 * a verdict for or against an order. capital_proportions feeds proportional_split, while
 * independent_quantity sizes one broker from its own account alone. The two paths prefer different
 * account fields: shares start from buying power, independent sizing from balance. Everything
 * works on its arguments and keeps no state between calls.
 */
#include "brokers/multi/multi_sizing.h"

#include <algorithm>
#include <cmath>

namespace tandrel::brokers::multi {

const BrokerCapital* CapitalProportions::find(const std::string& broker) const {
    for (const auto& entry : brokers) {
        if (entry.broker == broker) return &entry;
    }
    return nullptr;
}

double proportion_capital(const model::AccountInfo& account) {
    return account.buying_power > 0 ? account.buying_power : account.balance;
}

double sizing_capital(const model::AccountInfo& account) {
    return account.balance > 0 ? account.balance : account.buying_power;
}

CapitalProportions capital_proportions(
    const std::vector<std::pair<std::string, std::optional<model::AccountInfo>>>& snapshots) {
    CapitalProportions result;
    for (const auto& [broker, account] : snapshots) {
        if (!account) continue;
        const double capital = proportion_capital(*account);
        result.brokers.push_back({broker, capital, 0.0});
        result.total += capital;
    }
    // With a total of 0 or below, the proportions stay at 0.0, which avoids the division. Capitals
    // of 8900 and 1100 give a total of 10000 and proportions of 0.89 and 0.11.
    if (result.total > 0) {
        for (auto& entry : result.brokers) entry.proportion = entry.capital / result.total;
    }
    return result;
}

namespace {

double round6(double value) { return std::round(value * 1e6) / 1e6; }

}  // namespace

std::vector<BrokerShare> proportional_split(double total_quantity, const std::vector<std::string>& connected,
                                            const CapitalProportions& proportions) {
    std::vector<BrokerShare> shares;
    const bool fractional_total = total_quantity != std::trunc(total_quantity);
    double remainder = total_quantity;
    for (std::size_t i = 0; i < connected.size(); ++i) {
        const BrokerCapital* entry = proportions.find(connected[i]);
        if (entry == nullptr) continue;
        double quantity = 0.0;
        // Position in connected decides who is last. Giving that broker the remainder puts the
        // rounding differences of the others there: 0.5 over capitals of 1000 and 2000 gives
        // 0.166667 first, then 0.333333.
        if (i + 1 == connected.size()) {
            // Repeated subtraction leaves binary noise in the remainder, so a fractional one is
            // rounded again. A whole total has only had whole numbers subtracted from it.
            quantity = fractional_total ? round6(remainder) : remainder;
        } else {
            const double raw = total_quantity * entry->proportion;
            quantity = fractional_total ? round6(raw) : std::trunc(raw);
            remainder -= quantity;
        }
        shares.push_back({connected[i], quantity, entry->proportion, entry->capital});
    }
    return shares;
}

IndependentQuantity independent_quantity(const model::AccountInfo& account, double capital_pct, double price) {
    IndependentQuantity result;
    result.capital = sizing_capital(account);
    result.capital_to_use = result.capital * capital_pct;
    result.quantity =
        model::calculate_desired_quantity(result.capital_to_use, price, model::is_fractional_mode(result.capital));
    return result;
}

PriceCheck check_broker_price(model::OrderAction action, std::optional<double> broker_price, double reference_price) {
    PriceCheck check;
    // Written as !(x > 0) so that NaN is caught along with zero and negatives; the verdict then
    // stays no_price.
    if (!broker_price || !(*broker_price > 0) || !(reference_price > 0)) return check;
    check.signed_deviation = (*broker_price - reference_price) / reference_price;
    check.deviation = std::abs(check.signed_deviation);
    // Flips the sign for a sale so that a positive value is a worse price on either side. With a
    // reference of 100 and a price of 100.2 the deviation is 0.002: above 0.0015, so a BUY is
    // vetoed and a SELL is in_favour.
    const double against = action == model::OrderAction::BUY ? check.signed_deviation : -check.signed_deviation;
    if (against > MAX_BROKER_DEVIATION_PCT) {
        check.verdict = PriceVerdict::vetoed;
    } else if (-against > MAX_BROKER_DEVIATION_PCT) {
        check.verdict = PriceVerdict::in_favour;
    } else {
        check.verdict = PriceVerdict::within_range;
    }
    return check;
}

double partial_close_quantity(double held_quantity, double fraction) {
    const double held = std::abs(held_quantity);
    // std::nearbyint rounds half to even in the default rounding mode.
    const double rounded = std::nearbyint(held * fraction);
    // The cap comes last so that the minimum of 1 cannot exceed the holding. Held 5 at 0.5 gives
    // 2.5, rounded to 2; held -3 at 0.5 gives 1.5, rounded to 2; held 0.4 is raised to 1, then
    // capped to 0.
    return std::min(std::max(1.0, rounded), std::trunc(held));
}

}  // namespace tandrel::brokers::multi
