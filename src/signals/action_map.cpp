#include "signals/action_map.h"

#include <algorithm>

#include "platform/text.h"

namespace tandrel::signals {

namespace {

constexpr std::array<std::pair<Action, std::string_view>, 15> kActionNames{{
    {Action::buy, "BUY"},
    {Action::buy_increase, "BUY_INCREASE"},
    {Action::sell, "SELL"},
    {Action::sell_partial, "SELL_PARTIAL"},
    {Action::short_open, "SHORT"},
    {Action::cover_short, "COVER_SHORT"},
    {Action::cover_partial, "COVER_PARTIAL"},
    {Action::buy_partial_short, "BUY_PARTIAL_SHORT"},
    {Action::skip_stop_update, "SKIP_STOP_UPDATE"},
    {Action::place_limit, "PLACE_LIMIT"},
    {Action::close_all, "CLOSE_ALL"},
    {Action::market_lateral, "MARKET_LATERAL"},
    {Action::shadow_buy, "SHADOW_BUY"},
    {Action::shadow_short, "SHADOW_SHORT"},
    {Action::rs_close_all, "RS_CLOSE_ALL"},
}};

}  // namespace

Action map_action(std::string_view raw_action) {
    const std::string upper = platform::upper(raw_action);
    const auto row = std::find_if(ACTION_MAP.begin(), ACTION_MAP.end(), [&](const auto& r) { return r.first == upper; });
    if (row != ACTION_MAP.end()) return row->second;
    const auto named =
        std::find_if(kActionNames.begin(), kActionNames.end(), [&](const auto& n) { return n.second == upper; });
    return named == kActionNames.end() ? Action::unknown : named->first;
}

std::string_view action_name(Action action) {
    const auto named =
        std::find_if(kActionNames.begin(), kActionNames.end(), [&](const auto& n) { return n.first == action; });
    return named == kActionNames.end() ? std::string_view() : named->second;
}

std::string action_text(Action action, std::string_view raw_action) {
    if (action == Action::unknown) return platform::upper(raw_action);
    return std::string(action_name(action));
}

RawActionFamily raw_action_family(std::string_view raw_action) {
    const std::string upper = platform::upper(raw_action);
    if (platform::is_one_of(upper, {"BUY", "BUY_NEW", "OPEN_LONG"})) return RawActionFamily::long_open;
    if (platform::is_one_of(upper, {"SHORT", "SHORT_NEW", "OPEN_SHORT"})) return RawActionFamily::short_open;
    if (platform::is_one_of(upper, {"COVER_SHORT", "COVER", "BUY_TO_COVER", "SELL", "SELL_ALL", "CLOSE", "CLOSE_POSITION"})) {
        return RawActionFamily::close;
    }
    return RawActionFamily::other;
}

bool is_permanent_failure(std::string_view failure_text) {
    return std::any_of(PERMANENT_ERROR_PATTERNS.begin(), PERMANENT_ERROR_PATTERNS.end(),
                       [&](std::string_view p) { return failure_text.find(p) != std::string_view::npos; });
}

}  // namespace tandrel::signals
