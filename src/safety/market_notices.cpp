#include "safety/market_notices.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text.h"

namespace tandrel::safety {
namespace {

constexpr std::size_t kBannerWidth = 80;
constexpr std::size_t kBannerHolidays = 3;

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

// Centred in the banner's width; an odd spare blank goes to the right.
std::string centred(const std::string& title) {
    if (title.size() >= kBannerWidth) return title;
    const std::size_t spare = kBannerWidth - title.size();
    const std::size_t left = spare / 2;
    return std::string(left, ' ') + title + std::string(spare - left, ' ');
}

const char* telegram_emoji(MarketStatus status) {
    switch (status) {
        case MarketStatus::CLOSED_WEEKEND: return "📅";
        case MarketStatus::CLOSED_HOLIDAY: return "🎉";
        case MarketStatus::CLOSED_EARLY: return "⏰";
        case MarketStatus::PRE_MARKET: return "🌅";
        case MarketStatus::AFTER_HOURS: return "🌙";
        case MarketStatus::OPEN: break;
    }
    return "";
}

std::string banner_title(const MarketStatusReport& report) {
    const auto& holiday = report.details.holiday_name;
    switch (report.status) {
        case MarketStatus::CLOSED_HOLIDAY: return "FESTIVO: " + holiday.value_or("Mercado Cerrado");
        case MarketStatus::CLOSED_WEEKEND: return "FIN DE SEMANA";
        case MarketStatus::CLOSED_EARLY: return "CIERRE ANTICIPADO: " + holiday.value_or("");
        case MarketStatus::PRE_MARKET: return "PRE-MERCADO";
        case MarketStatus::AFTER_HOURS: return "AFTER-HOURS";
        case MarketStatus::OPEN: break;
    }
    return "";
}

}  // namespace

std::optional<std::string> telegram_market_notice(const MarketStatusReport& report) {
    if (report.status == MarketStatus::OPEN) return std::nullopt;
    const MarketDetails& d = report.details;
    std::vector<std::string> lines = {
        fmt::format("{} <b>ESTADO DEL MERCADO US</b>", telegram_emoji(report.status)),
        "",
        "<b>Estado:</b> " + d.message,
        "<b>Hora actual:</b> " + d.current_time_et,
    };
    if (d.holiday_name) lines.push_back("<b>Festivo:</b> " + *d.holiday_name);
    if (d.next_open) {
        lines.push_back("");
        lines.push_back("<b>Proxima apertura:</b> " + *d.next_open);
    }
    lines.push_back("");
    lines.push_back("<i>El bot seguira monitoreando el mercado automaticamente.</i>");
    return join_lines(lines);
}

std::optional<std::string> console_market_banner(const MarketStatusReport& report,
                                                 const std::vector<UpcomingHoliday>& upcoming) {
    if (report.status == MarketStatus::OPEN) return std::nullopt;
    const MarketDetails& d = report.details;
    const std::string border = platform::rule('=', kBannerWidth);
    std::vector<std::string> lines = {"", border, centred(banner_title(report)), border, ""};
    lines.push_back("    Estado: " + d.message);
    lines.push_back("    Hora ET: " + d.current_time_et);
    lines.push_back("    Dia: " + d.day_of_week);
    if (d.next_open) lines.push_back("    Proxima apertura: " + *d.next_open);
    if (!upcoming.empty()) {
        lines.push_back("");
        lines.push_back("    Proximos festivos:");
        const std::size_t shown = std::min(upcoming.size(), kBannerHolidays);
        for (std::size_t i = 0; i < shown; ++i)
            lines.push_back(fmt::format("      - {} ({}, en {} dias)", upcoming[i].name,
                                        upcoming[i].day_of_week, upcoming[i].days_until));
    }
    lines.push_back("");
    lines.push_back("    El bot continuara monitoreando el mercado automaticamente.");
    lines.push_back("    Recibiras una notificacion cuando el mercado abra.");
    lines.push_back("");
    lines.push_back(border);
    lines.push_back("");
    return join_lines(lines);
}

}  // namespace tandrel::safety
