#pragma once
// The logger every part of the Interactive Brokers adapter writes to.
#include "platform/log.h"

namespace tandrel::brokers::ibkr {

inline std::shared_ptr<spdlog::logger> log() { return platform::get_logger("ibkr_adapter"); }

}  // namespace tandrel::brokers::ibkr
