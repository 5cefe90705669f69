#include "model/config_file.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/config_file_lock.h"
#include "platform/json_read.h"
#include "platform/paths.h"

namespace tandrel::model {
namespace fs = std::filesystem;

namespace {

std::optional<nlohmann::ordered_json> try_read_object(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = platform::json_read::parse_ordered(ss.str());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

fs::path config_file_path() { return platform::get_data_path() / kConfigFileName; }

nlohmann::ordered_json read_config_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigFileUnreadable(fmt::format("cannot open {}", path.string()));
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw ConfigFileUnreadable(fmt::format("cannot read {}", path.string()));
    const std::string text = ss.str();
    if (!platform::json_read::nesting_within(text)) {
        throw ConfigFileUnreadable(fmt::format("{} nests deeper than {} levels",
                                               path.filename().string(), platform::json_read::kMaxDepth));
    }
    auto parsed = platform::json_read::parse_ordered(text);
    if (!parsed) {
        throw ConfigFileUnreadable(fmt::format("{} is not valid JSON", path.filename().string()));
    }
    if (!parsed->is_object()) {
        throw ConfigFileUnreadable(
            fmt::format("{} does not hold a JSON object", path.filename().string()));
    }
    return std::move(*parsed);
}

std::string config_file_text(const nlohmann::ordered_json& config) {
    return config.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_config_file(const fs::path& path, const nlohmann::ordered_json& config,
                              const std::optional<std::string>& unmoved_token) {
    std::lock_guard lock(platform::config_file_mutex());
    nlohmann::ordered_json out = config.is_object() ? config : nlohmann::ordered_json::object();
    out.erase("token");
    if (auto on_disk = try_read_object(path)) {
        for (const char* key : kMt5CacheKeys) {
            if (on_disk->contains(key)) out[key] = (*on_disk)[key];
        }
    }
    if (unmoved_token) out["token"] = *unmoved_token;
    // Always private: the file may hold a token (an unmoved one) and the broker settings.
    return platform::write_private_file_atomically(path, config_file_text(out));
}

std::string write_config_file_entries(const fs::path& path, const nlohmann::ordered_json& entries) {
    if (!entries.is_object()) return "the entries are not a JSON object";
    std::lock_guard lock(platform::config_file_mutex());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::error_code ec;
    if (fs::exists(path, ec)) {
        try {
            out = read_config_file(path);
        } catch (const ConfigFileUnreadable& e) {
            return e.what();
        }
    }
    for (const auto& [key, value] : entries.items()) {
        if (key != "token") out[key] = value;
    }
    return platform::write_private_file_atomically(path, config_file_text(out));
}

}  // namespace tandrel::model
