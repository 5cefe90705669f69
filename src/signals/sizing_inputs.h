#pragma once
// The check of a signal's sizing inputs before anything reaches the broker: a capital fraction,
// Kelly fraction, price, quantity or partial-close fraction that no one means (wrong type, not a
// finite number, negative, a fraction above 1) makes the signal invalid instead of sizing an
// order from it.
#include <optional>
#include <string>

#include "signals/action_map.h"
#include "signals/pending_signal.h"

namespace tandrel::signals {

// The failure text of the first unusable sizing input that the internal action would use, or
// none. The text starts with "Tamaño de orden invalido", so the failure is permanent. Keys that
// are absent or null keep their defaults; only the inputs the action sizes from are checked.
std::optional<std::string> invalid_sizing_input(const PendingSignal& signal, Action action);

}  // namespace tandrel::signals
