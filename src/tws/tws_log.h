#pragma once
// The logger of the TWS connection layer.
#include "platform/log.h"

namespace tandrel::tws {

inline std::shared_ptr<spdlog::logger> logger() { return platform::get_logger("tws"); }

}  // namespace tandrel::tws
