#pragma once
// The wording of the two fractional-mode notices, built from the account's values; both toolkits
// lay out the same texts.
#include <optional>
#include <string>
#include <vector>

namespace tandrel::ui {

struct OptionCard {
    std::string title;
    std::string description;
};

struct IbkrNoticeText {
    std::string title;
    std::string heading;
    std::string intro;    // 10-point, text_primary
    std::string warning;  // the box in bg_input, accent_gold
    std::string closing;  // 9-point, text_secondary
};

struct Mt5NoticeText {
    std::string title;
    std::string heading;
    std::string intro;
    std::string options_heading;
    std::vector<OptionCard> options;
};

IbkrNoticeText ibkr_notice_text(double available_capital, double threshold, const std::string& currency);
Mt5NoticeText mt5_notice_text(const std::string& broker_name, const std::optional<std::string>& symbol,
                              std::optional<double> available_capital, double threshold,
                              const std::string& currency);

// A URL that may be handed to the browser: "https://" followed by a host, no spaces or control
// characters. Anything else is refused before it reaches the system.
bool is_https_link(const std::string& url);

}  // namespace tandrel::ui
