#pragma once
// The master's actions as the engine knows them: the server's action table (raw spelling -> one
// internal action), mapped once when a signal is taken in; the internal action's name, which is
// what logs, execution reports and failure texts show; the raw spellings that decide which
// notice a success sends; and the classification of a failed execution as permanent (never
// retried) or temporary.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tandrel::signals {

enum class Action {
    buy,
    buy_increase,
    sell,
    sell_partial,
    short_open,
    cover_short,
    cover_partial,
    buy_partial_short,
    skip_stop_update,
    place_limit,
    close_all,
    market_lateral,
    shadow_buy,
    shadow_short,
    rs_close_all,
    unknown,  // named by the raw action, upper-cased
};

// Raw action (upper case) -> internal action.
inline constexpr std::array<std::pair<std::string_view, Action>, 34> ACTION_MAP{{
    {"BUY", Action::buy},
    {"BUY_NEW", Action::buy},
    {"OPEN_LONG", Action::buy},
    {"BUY_INCREASE", Action::buy_increase},
    {"SELL", Action::sell},
    {"SELL_ALL", Action::sell},
    {"CLOSE", Action::sell},
    {"CLOSE_LONG", Action::sell},
    {"SELL_PARTIAL", Action::sell_partial},
    {"SHORT", Action::short_open},
    {"SHORT_NEW", Action::short_open},
    {"OPEN_SHORT", Action::short_open},
    {"SELL_SHORT", Action::short_open},
    {"COVER", Action::cover_short},
    {"COVER_SHORT", Action::cover_short},
    {"CLOSE_SHORT", Action::cover_short},
    {"BUY_TO_COVER", Action::cover_short},
    {"COVER_PARTIAL", Action::cover_partial},
    {"UPDATE_TRAILING_STOP", Action::skip_stop_update},
    {"TRAILING_STOP", Action::skip_stop_update},
    {"UPDATE_TRAILING_STOPS", Action::skip_stop_update},
    {"UPDATE_STOP", Action::skip_stop_update},
    {"MODIFY_STOP", Action::skip_stop_update},
    {"SET_STOP", Action::skip_stop_update},
    {"PLACE_LIMIT", Action::place_limit},
    {"LIMIT_ORDER", Action::place_limit},
    {"LIMIT_BUY", Action::place_limit},
    {"LIMIT_SELL", Action::place_limit},
    {"MARKET_ORDER", Action::sell},
    {"MARKET_ORDER_SELL", Action::sell},
    {"MARKET_ORDER_BUY", Action::cover_short},
    {"SHADOW_BUY", Action::shadow_buy},
    {"SHADOW_SHORT", Action::shadow_short},
    {"RS_CLOSE_ALL", Action::rs_close_all},
}};

// A failure whose text contains one of these fragments (case-sensitive) is permanent.
inline constexpr std::array<std::string_view, 8> PERMANENT_ERROR_PATTERNS{
    "No hay posicion",      "Posicion con cantidad 0", "Capital insuficiente",
    "Cerrar posicion LONG", "Cerrar posicion SHORT",   "invalido",
    "Accion no soportada",  "Kelly=0",
};

// The internal action for a raw action in any case. A raw action outside the table that is
// spelled as an internal action's name (MARKET_LATERAL, CLOSE_ALL, BUY_PARTIAL_SHORT, ...) is that
// action; anything else is unknown.
Action map_action(std::string_view raw_action);

// The internal action's name ("" for unknown).
std::string_view action_name(Action action);
// The name shown for the action of a signal: the internal name, or for an unknown action the
// raw action upper-cased.
std::string action_text(Action action, std::string_view raw_action);

// Which notice a successful execution sends, decided by the raw spelling (narrower than the
// table: BUY_INCREASE, SELL_SHORT, CLOSE_LONG and the MARKET_ORDER forms send none).
enum class RawActionFamily { long_open, short_open, close, other };
RawActionFamily raw_action_family(std::string_view raw_action);

bool is_permanent_failure(std::string_view failure_text);

}  // namespace tandrel::signals
