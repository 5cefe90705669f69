// What both operating systems' consoles share: handing out the buffered input line by line.
#include "platform/console.h"

namespace tandrel::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::optional<std::string> Console::take_buffered_line() {
    if (const std::size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = trimmed(std::string_view(pending_).substr(0, nl));
        pending_.erase(0, nl + 1);
        return line;
    }
    if (eof_ && !pending_.empty()) {
        std::string line = trimmed(pending_);
        pending_.clear();
        return line;
    }
    return std::nullopt;
}

}  // namespace tandrel::platform
