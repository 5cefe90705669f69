#pragma once
// Texts of the notices the server relays to the user's Telegram chat (HTML subset: b, i), the
// P&L and R-multiple arithmetic they show.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::signals {

struct CloseReasonFamily {
    std::string_view emoji;
    std::string_view title;
    std::string_view description;
};

CloseReasonFamily close_reason_family(std::string_view close_reason);

// "close_reason_" + the reason in lower case.
std::string close_reason_notification_type(std::string_view close_reason);

// P&L in money; none unless entry, exit and quantity are all non-zero (and known).
std::optional<double> calc_pnl_dollars(std::optional<double> entry, std::optional<double> exit,
                                       double quantity, std::string_view direction);
// "\n🟢 <b>P&L: +6.00% (+30.00$)</b>", or "" without a P&L.
std::string format_pnl(std::optional<double> entry, std::optional<double> exit, double quantity,
                       std::string_view direction);
// "\n📐 <b>R: +2.00R</b> (riesgo asumido en esta operación)", or "" without a P&L or a stored
// risk distance above 0.
std::string format_r_multiple(std::optional<double> pnl, std::optional<double> risk_distance,
                              double quantity);

// "$12.34" for a non-zero price, else "precio de mercado".
std::string price_text(std::optional<double> execution_price);
std::string entry_line(std::optional<double> entry_price, const std::string& price_str);

std::string close_reason_notice_text(std::string_view close_reason, std::string_view symbol,
                                     std::string_view direction, double quantity,
                                     std::optional<double> entry_price,
                                     std::optional<double> execution_price,
                                     std::optional<double> risk_distance);

std::string long_opened_notice_text(std::string_view symbol, std::optional<double> execution_price);
std::string short_opened_notice_text(std::string_view symbol, std::optional<double> execution_price);
// A buy signal that covered a short; the quantity is the size of the tally before the buy.
std::string short_closed_notice_text(std::string_view symbol, double quantity,
                                     std::optional<double> entry_price,
                                     std::optional<double> execution_price,
                                     std::optional<double> risk_distance);

std::string market_lateral_notice_text(std::optional<double> market_score);

struct VetoLine {
    std::string broker;
    double broker_price = 0.0;
    double reference_price = 0.0;
    double deviation_pct = 0.0;
};
std::string broker_veto_notice_text(std::string_view symbol, const std::vector<VetoLine>& vetoed,
                                    const std::vector<std::string>& brokers_executed,
                                    double filled_quantity, double fill_price);

}  // namespace tandrel::signals
