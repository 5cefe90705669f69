#include "brokers/ibkr/window_rules.h"

#include <initializer_list>

#include "platform/text.h"

namespace tandrel::brokers::ibkr {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool title_contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (const auto part : parts) {
        if (contains(text, part)) return true;
    }
    return false;
}

}  // namespace

WindowKind window_kind(std::string_view text) {
    if (text == "gateway") return WindowKind::Gateway;
    if (text == "tws") return WindowKind::Tws;
    return WindowKind::Any;
}

bool matches_window_kind(WindowKind kind, std::string_view title, std::string_view class_name) {
    const std::string t = platform::lower(title);
    const std::string c = platform::lower(class_name);
    const bool gateway_and_ib = contains(t, "gateway") && contains(t, "ib");
    const bool java_login = contains(t, "login") && contains(c, "sunawt");
    switch (kind) {
        case WindowKind::Gateway:
            return title_contains_any(t, {"ib gateway", "ibgateway", "interactive brokers", "portal de ibkr", "ibkr portal"}) ||
                   gateway_and_ib || java_login || (contains(c, "sunawt") && contains(t, "ibkr"));
        case WindowKind::Tws:
            return title_contains_any(t, {"tws", "trader workstation"});
        case WindowKind::Any:
            return title_contains_any(t, {"tws", "trader workstation", "ib gateway", "ibgateway", "interactive brokers",
                                    "portal de ibkr", "ibkr portal"}) ||
                   gateway_and_ib || java_login;
    }
    return false;
}

bool is_shell_window(std::string_view class_name) {
    return title_contains_any(class_name, {"CabinetWClass", "Explorer", "Shell_TrayWnd", "Progman"});
}

bool is_activatable(std::string_view title, std::string_view class_name) {
    return contains(class_name, "SunAwtFrame") ||
           title_contains_any(platform::lower(title), {"login", "trader", "gateway", "tws"});
}

}  // namespace tandrel::brokers::ibkr
