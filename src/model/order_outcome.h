#pragma once
// The text an adapter puts in a failed execution whose order reached the broker but whose fate is
// not known (a working order, a connection lost while waiting). Callers must never send such an
// instruction again: the first order may still fill, and a second one would double the position.
#include <string_view>

namespace tandrel::model {

inline constexpr std::string_view kOrderOutcomeUnknownText = "orden enviada al broker, resultado desconocido";

inline bool is_order_outcome_unknown(std::string_view failure_text) {
    return failure_text.find(kOrderOutcomeUnknownText) != std::string_view::npos;
}

}  // namespace tandrel::model
