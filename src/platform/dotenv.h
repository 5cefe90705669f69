#pragma once
// The ".env" file: KEY=VALUE lines that fill in environment variables the real environment does
// not set. Looked for in the working folder and then in each parent folder up to the root; the
// first file found is the only one read.
//
// Line rules: surrounding white space is trimmed; blank lines and lines starting with '#' are
// skipped; an optional "export " prefix is allowed; the key is letters, digits, '_' and '.', not
// starting with a digit; a value in matching single or double quotes is taken literally without
// the quotes, an unquoted value ends at " #" (an inline comment). Any other line is skipped
// with a log line that names its number, never its content. A key given twice takes its last
// value.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::platform {

struct DotenvEntry {
    std::string key;
    std::string value;
    bool operator==(const DotenvEntry&) const = default;
};

// The entries of a file's text, in order of first appearance, duplicates resolved.
std::vector<DotenvEntry> parse_dotenv(std::string_view text);

// The first ".env" file in start or one of its parents; no value when there is none.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

struct DotenvResult {
    std::optional<std::filesystem::path> file;  // the file read, if one was found
    std::vector<std::string> applied;           // keys set from the file
    std::vector<std::string> kept;              // keys left alone: already in the environment
};

// Finds and applies the file from start: sets each variable that the environment does not have
// (an existing variable wins, even when empty). Changes the process environment, so it belongs
// at process start before other threads exist.
DotenvResult load_dotenv(const std::filesystem::path& start);

// load_dotenv from the working folder, once per process; later calls do nothing and return
// false.
bool load_dotenv_once();

}  // namespace tandrel::platform
