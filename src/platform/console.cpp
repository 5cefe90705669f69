// What both operating systems' consoles share: handing out the buffered input line by line.
#include "platform/console.h"

#include "platform/text.h"

namespace tandrel::platform {

std::optional<std::string> Console::take_buffered_line() {
    if (const std::size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line(trim_white_space(std::string_view(pending_).substr(0, nl)));
        pending_.erase(0, nl + 1);
        return line;
    }
    if (eof_ && !pending_.empty()) {
        std::string line(trim_white_space(pending_));
        pending_.clear();
        return line;
    }
    return std::nullopt;
}

}  // namespace tandrel::platform
