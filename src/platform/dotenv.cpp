#include "platform/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

// Sets a variable that is not set yet (the caller checked).
bool set_environment_variable(const std::string& key, const std::string& value) {
#ifdef _WIN32
    return ::_putenv_s(key.c_str(), value.c_str()) == 0;
#else
    return ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0) == 0;
#endif
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_key_char(char c, bool first) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit_or_dot = (c >= '0' && c <= '9') || c == '.';
    return alpha || (!first && digit_or_dot);
}

bool is_valid_key(std::string_view key) {
    if (key.empty()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!is_key_char(key[i], i == 0)) return false;
    return true;
}

// The value part of a line, already trimmed; no value when it is malformed (an unclosed quote
// or text after the closing quote that is not a comment).
std::optional<std::string> read_value(std::string_view raw) {
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
        const char quote = raw.front();
        const std::size_t close = raw.find(quote, 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = trim_white_space(raw.substr(close + 1));
        if (!after.empty() && after.front() != '#') return std::nullopt;
        return std::string(raw.substr(1, close - 1));
    }
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '#' && is_space(raw[i - 1])) return std::string(trim_white_space(raw.substr(0, i)));
    }
    if (!raw.empty() && raw.front() == '#') return std::string();
    return std::string(raw);
}

}  // namespace

std::vector<DotenvEntry> parse_dotenv(std::string_view text) {
    auto log = get_logger("platform");
    std::vector<DotenvEntry> entries;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        std::string_view line = trim_white_space(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t")
            line = trim_white_space(line.substr(7));

        const std::size_t eq = line.find('=');
        const std::string_view key = eq == std::string_view::npos ? line : trim_white_space(line.substr(0, eq));
        std::optional<std::string> value;
        if (eq != std::string_view::npos && is_valid_key(key)) value = read_value(trim_white_space(line.substr(eq + 1)));
        if (!value) {
            log->warn("[ENV] .env line {} skipped: not a KEY=VALUE line", line_no);
            continue;
        }
        bool replaced = false;
        for (auto& e : entries) {
            if (e.key == key) {
                e.value = *value;
                replaced = true;
            }
        }
        if (!replaced) entries.push_back({std::string(key), std::move(*value)});
    }
    return entries;
}

std::optional<fs::path> find_dotenv(const fs::path& start) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) return std::nullopt;
    dir = dir.lexically_normal();
    while (true) {
        const fs::path candidate = dir / ".env";
        if (fs::is_regular_file(candidate, ec)) return candidate;
        if (!dir.has_relative_path()) return std::nullopt;  // the root has been looked at
        fs::path parent = dir.parent_path();
        if (parent == dir) return std::nullopt;
        dir = std::move(parent);
    }
}

DotenvResult load_dotenv(const fs::path& start) {
    DotenvResult result;
    result.file = find_dotenv(start);
    if (!result.file) return result;

    std::ifstream in(*result.file, std::ios::binary);
    if (!in) {
        get_logger("platform")->warn("[ENV] Could not read {}", result.file->string());
        return result;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    for (const auto& entry : parse_dotenv(buffer.str())) {
        if (std::getenv(entry.key.c_str()) != nullptr) {
            result.kept.push_back(entry.key);
            continue;
        }
        if (set_environment_variable(entry.key, entry.value))
            result.applied.push_back(entry.key);
    }
    return result;
}

bool load_dotenv_once() {
    static std::once_flag once;
    bool ran = false;
    std::call_once(once, [&] {
        ran = true;
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (!ec) load_dotenv(cwd);
    });
    return ran;
}

}  // namespace tandrel::platform
