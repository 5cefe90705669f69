#pragma once
// One pending signal of the server's list, read defensively: any key may be missing, null, of
// the wrong type or a number written as text. Numbers are taken when they are finite JSON numbers
// or texts that are wholly a finite decimal number.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::signals {

struct PendingSignal {
    nlohmann::json raw;                      // the signal as received (logs, shadow hand-off)
    std::optional<long long> id;             // none when missing or not an integer
    std::string symbol;                      // "" when missing
    std::string action_raw;                  // "" when missing
    std::optional<double> kelly_fraction;    // as sent (none when absent)
    double capital_pct = 0.0;                // top level, else extra_data, else 0
    std::optional<double> master_price;      // first present non-zero of the four price keys
    std::optional<double> entry_stop;        // stop_loss, else stop_price (non-zero)
    std::optional<double> sell_percentage_raw;  // the top-level value, for the report
    double close_fraction = 1.0;             // sell_percentage, else extra_data's, else 1.0 (0 = absent)
    std::optional<std::string> close_reason; // top level, else extra_data (empty = absent)
    std::string close_source;                // top level, else extra_data, else from the reason
    std::string action_type;                 // "SKIP_STOP_UPDATE" when absent
    std::optional<double> limit_price;       // limit_price, else price
    std::string limit_side;                  // side, else limit_side, else "BUY"; upper case
    double quantity = 0.0;                   // limit orders only
    std::optional<double> market_score;      // extra_data.market_score
    nlohmann::json extra_data = nlohmann::json::object();

    double kelly_or_default() const { return kelly_fraction.value_or(0.1); }
    // The symbol as written in logs.
    std::string symbol_for_log() const { return symbol.empty() ? "UNKNOWN" : symbol; }
};

PendingSignal parse_pending_signal(const nlohmann::json& signal);

// The id as logs show it: the number, or "None" without one.
std::string signal_id_text(const std::optional<long long>& id);

// Close source derived from a close reason (no reason: "bot").
std::string close_source_for_reason(const std::optional<std::string>& close_reason);

}  // namespace tandrel::signals
