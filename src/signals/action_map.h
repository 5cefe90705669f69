#pragma once
// Translation of the master's raw actions into the poller's internal actions, and the
// classification of a failed execution as permanent (never retried) or temporary.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tandrel::signals {

// Raw action (upper case) -> internal action.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 34> ACTION_MAP{{
    {"BUY", "BUY"},
    {"BUY_NEW", "BUY"},
    {"OPEN_LONG", "BUY"},
    {"BUY_INCREASE", "BUY_INCREASE"},
    {"SELL", "SELL"},
    {"SELL_ALL", "SELL"},
    {"CLOSE", "SELL"},
    {"CLOSE_LONG", "SELL"},
    {"SELL_PARTIAL", "SELL_PARTIAL"},
    {"SHORT", "SHORT"},
    {"SHORT_NEW", "SHORT"},
    {"OPEN_SHORT", "SHORT"},
    {"SELL_SHORT", "SHORT"},
    {"COVER", "COVER_SHORT"},
    {"COVER_SHORT", "COVER_SHORT"},
    {"CLOSE_SHORT", "COVER_SHORT"},
    {"BUY_TO_COVER", "COVER_SHORT"},
    {"COVER_PARTIAL", "COVER_PARTIAL"},
    {"UPDATE_TRAILING_STOP", "SKIP_STOP_UPDATE"},
    {"TRAILING_STOP", "SKIP_STOP_UPDATE"},
    {"UPDATE_TRAILING_STOPS", "SKIP_STOP_UPDATE"},
    {"UPDATE_STOP", "SKIP_STOP_UPDATE"},
    {"MODIFY_STOP", "SKIP_STOP_UPDATE"},
    {"SET_STOP", "SKIP_STOP_UPDATE"},
    {"PLACE_LIMIT", "PLACE_LIMIT"},
    {"LIMIT_ORDER", "PLACE_LIMIT"},
    {"LIMIT_BUY", "PLACE_LIMIT"},
    {"LIMIT_SELL", "PLACE_LIMIT"},
    {"MARKET_ORDER", "SELL"},
    {"MARKET_ORDER_SELL", "SELL"},
    {"MARKET_ORDER_BUY", "COVER_SHORT"},
    {"SHADOW_BUY", "SHADOW_BUY"},
    {"SHADOW_SHORT", "SHADOW_SHORT"},
    {"RS_CLOSE_ALL", "RS_CLOSE_ALL"},
}};

// A failure whose text contains one of these fragments (case-sensitive) is permanent.
inline constexpr std::array<std::string_view, 8> PERMANENT_ERROR_PATTERNS{
    "No hay posicion",      "Posicion con cantidad 0", "Capital insuficiente",
    "Cerrar posicion LONG", "Cerrar posicion SHORT",   "invalido",
    "Accion no soportada",  "Kelly=0",
};

// ASCII upper case (the raw actions are ASCII words).
std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);

// The internal action for a raw action in any case; an unlisted action maps to itself,
// upper-cased.
std::string map_action(std::string_view raw_action);

bool is_permanent_failure(std::string_view failure_text);

}  // namespace tandrel::signals
