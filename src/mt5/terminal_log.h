#pragma once
// The logger of the terminal bridge's client side.
#include "platform/log.h"

namespace tandrel::mt5 {

inline std::shared_ptr<spdlog::logger> log() { return platform::get_logger("mt5_terminal"); }

}  // namespace tandrel::mt5
