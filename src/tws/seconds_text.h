#pragma once
// A duration as the connection's messages write it: seconds, shortest form ("30s", "0.5s").
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "platform/clock.h"

namespace tandrel::tws {

inline std::string seconds_text(platform::Duration d) {
    return fmt::format("{:g}s", std::chrono::duration<double>(d).count());
}

}  // namespace tandrel::tws
