#pragma once
// The arithmetic of an opening: sizing from the capital fraction (or the Kelly fallback), the
// price used for sizing (broker quote guarded against drift from the master's price), and the
// per-share slippage of a fill, and the one log line that shows how an order was sized. The
// opening part and the limit orders use these.
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "model/fractional_sizing.h"
#include "model/order_result.h"

namespace tandrel::signals {

struct OpeningSize {
    bool by_capital_pct = false;  // false: Kelly fallback
    bool fractional = false;
    double capital_to_use = 0.0;
    double max_position = 0.0;    // Kelly fallback only
    model::DesiredQuantity quantity;
};

// capital_pct > 0: available capital x capital_pct; otherwise available capital x 0.3 x Kelly.
// Neither fraction is capped. A non-finite result sizes to 0.
OpeningSize size_opening(double available_capital, double capital_pct, double kelly_fraction, double price);

// The price that sizes an order: the broker's quote when it is within 0.5 % of the master's
// price, the master's price when the quote drifts further or is missing, none without either.
// A drift beyond 50 % is not the same instrument: a dearer broker quote sizes (a stand-in on
// another scale keeps the order's value), a cheaper one gives none.
std::optional<double> resolve_sizing_price(const std::string& symbol, std::optional<double> broker_price,
                                           std::optional<double> master_price, const std::string& action_label,
                                           spdlog::logger& log);

// Per-share slippage of a fill against the reference price, positive when it cost money; the
// buy side is BUY, COVER and COVER_SHORT. With per-broker fills, the quantity-weighted average
// of each successful broker's own slippage. Rounded to 6 decimals.
double calc_slippage(const std::string& symbol, const std::string& action, std::optional<double> reference_price,
                     const model::OrderResult& result, spdlog::logger& log);

// "<tag> Capital: $.. x capital_pct ..% = $.. -> N acciones" or the Kelly fallback's line (which
// names the Kelly fraction only when kelly_shown is given); " (modo fraccionario)" in fractional
// mode.
void log_sizing(spdlog::logger& log, const std::string& tag, double available_capital, double capital_pct,
                const OpeningSize& size, std::optional<double> kelly_shown);

}  // namespace tandrel::signals
