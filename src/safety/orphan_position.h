#pragma once
// The orphan monitor's records: its settings (OrphanConfig), one orphan position with its
// progress through the profit steps (OrphanPosition), and the rules over them (P&L percent,
// the quantity of a step, the keys that tell orphans and broker positions apart).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::safety {

struct OrphanConfig {
    std::chrono::seconds check_interval{60};
    int refresh_interval = 5;  // monitor cycles between two refreshes from the server
    std::chrono::seconds server_timeout{1800};
    std::vector<double> profit_thresholds{0.5, 1.0, 1.5};  // percent
    std::vector<double> close_percentages{33, 33, 34};     // percent of the original quantity
    double stop_loss_initial = -2.0;
    double stop_loss_adjusted = -0.6;
    std::string candle_timeframe = "M5";
    int candles_to_fetch = 10;
    std::chrono::seconds api_timeout{10};
};

// A close sent whose outcome the broker has not told yet: found again by its reference before
// anything else is sent for the orphan.
struct UnresolvedClose {
    std::string broker_ref;
    double quantity = 0.0;
    std::string reason_code;
    std::optional<std::size_t> step;  // the profit step it would take, if it was one
    double price_at_send = 0.0;
};

struct OrphanPosition {
    std::string symbol;
    double quantity = 0.0;  // absolute size when detected
    std::string direction;  // "LONG" / "SHORT"
    double entry_price = 0.0;
    std::string broker = "UNKNOWN";  // "IBKR", "MT5", "UNKNOWN"
    std::optional<long long> trade_id;
    std::optional<double> current_price;
    double original_quantity = 0.0;
    double quantity_remaining = 0.0;
    double max_pnl_reached = 0.0;
    std::vector<double> thresholds_hit;
    double current_stop_loss = -2.0;
    std::string orphan_key;

    // Closing bookkeeping of this run.
    std::string ref_base;  // "tdl-orph-<run>-<n>": each close adds "-<attempt>"
    int close_attempts = 0;
    std::optional<UnresolvedClose> unresolved;
    int consecutive_refusals = 0;
    std::optional<std::chrono::steady_clock::time_point> closes_paused_until;

    bool is_long() const { return direction == "LONG"; }
    bool threshold_taken(double level) const;
    // No value without a current price or with an entry price of 0.
    std::optional<double> calculate_pnl_percent() const;
    // original_quantity x percent / 100, rounded half to even, at least 1.
    double get_close_quantity_for_percentage(double percent) const;
};

// Creates the orphan with its full size, the initial stop and the progress fields reset.
OrphanPosition make_orphan(std::string symbol, double quantity, std::string direction, double entry_price,
                           std::string broker, std::optional<double> current_price, double stop_loss_initial);

// "MULTI:IBKR" -> "IBKR", "MULTI" -> "IBKR", "mt5" -> "MT5", "" -> "UNKNOWN".
std::string normalize_broker_for_key(const std::string& broker);
// "{symbol}_{broker}_{direction}"
std::string match_key(const std::string& symbol, const std::string& broker, const std::string& direction);
// symbol|BROKER|DIRECTION, upper-cased.
std::string transfer_key(const std::string& symbol, const std::string& broker, const std::string& direction);

// The reason code of a profit step: "take_profit_0.5".
std::string take_profit_code(double level);

}  // namespace tandrel::safety
