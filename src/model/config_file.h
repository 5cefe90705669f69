#pragma once
// Reading and writing "tandrel_config.json": a JSON object, UTF-8, 2-space indentation,
// non-ASCII characters written as they are. It never receives a token from the shell. The shell
// owns the file; a broker adapter keeps its own cache entries in it (kMt5CacheKeys), which every
// save of the shell carries over from the file as it is on disk. The file's place is the
// shell's (app/tandrel_config.h); whoever writes here is given the path.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::model {

inline constexpr const char* kConfigFileName = "tandrel_config.json";

// The MetaTrader 5 adapter's cache entries, which the shell takes from disk at every save.
inline constexpr const char* kMt5CacheKeys[] = {"mt5_filling_modes", "mt5_symbol_suffix"};

// The data folder's "tandrel_config.json" (platform::get_data_path(), created when missing).
std::filesystem::path config_file_path();

// The file exists but is not a JSON object (not JSON, an array, unreadable).
class ConfigFileUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ConfigFileUnreadable.
nlohmann::ordered_json read_config_file(const std::filesystem::path& path);

// Writes config under the process-wide configuration-file lock, replacing the file in one
// step. The MT5 cache entries come from the file as it is on disk at that moment (when it has
// them). A "token" key of config is never written; only unmoved_token, an earlier version's
// token that could not be moved to the credential store yet, is kept in the file so that it is
// not lost. The file is always written readable by this user only (0600). Returns an empty text
// on success, else the reason.
std::string write_config_file(const std::filesystem::path& path, const nlohmann::ordered_json& config,
                              const std::optional<std::string>& unmoved_token = std::nullopt);

// Sets entries (an object: a broker adapter's caches) at the top level of the file as it is on
// disk, under the same lock as write_config_file, and keeps every other entry as it is. A missing
// file starts empty; a file that is not a JSON object is left alone (an error). A "token" entry is
// never written from entries. Returns an empty text on success, else the reason.
std::string write_config_file_entries(const std::filesystem::path& path, const nlohmann::ordered_json& entries);

// The text written for a configuration record.
std::string config_file_text(const nlohmann::ordered_json& config);

}  // namespace tandrel::model
