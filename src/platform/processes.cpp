#include "platform/processes.h"

namespace tandrel::platform {

std::string ProcessInfo::command_line() const {
    std::string out;
    for (const auto& a : arguments) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

namespace {

void append_quoted(std::string& out, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each becomes two, and the quote is escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& arg : argv) {
        if (!out.empty()) out += ' ';
        append_quoted(out, arg);
    }
    return out;
}

}  // namespace tandrel::platform
