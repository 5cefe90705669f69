#pragma once
// The market menu (first run and start menu option 4): the active markets by number, the
// coming ones shown apart.
#include <string>

#include "platform/prompt.h"

namespace tandrel::app {

// The chosen market's key. Ctrl+C / end of input: prints the cancellation and throws
// ProcessExit{0}.
std::string select_market(platform::Prompt& prompt);

}  // namespace tandrel::app
