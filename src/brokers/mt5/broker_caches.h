#pragma once
// The adapter's two caches inside the configuration file, per trade server ("unknown" without a
// server name): the filling mode that works for a symbol (mt5_filling_modes) and the suffix of
// the broker's share names (mt5_symbol_suffix). Reads never throw (a failure is logged and reads
// as no entry); writes go through model::write_config_file_entries, which holds the file's lock
// against the shell's own saves and keeps every other entry.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/logger.h>

namespace tandrel::brokers::mt5 {

struct SuffixEntry {
    std::string suffix;  // empty: plain tickers
    long long votes = 0;
    long long anchors_found = 0;
    long long anchors_total = 0;
    std::string broker_name_guess;
    std::string detected_at;  // ISO 8601 UTC; empty when unknown
};

class BrokerCaches {
public:
    explicit BrokerCaches(std::filesystem::path config_file);

    std::optional<int> filling_mode(const std::string& server, const std::string& symbol) const;
    void save_filling_mode(const std::string& server, const std::string& symbol, int mode) const;

    std::optional<SuffixEntry> suffix(const std::string& server) const;
    void save_suffix(const std::string& server, const SuffixEntry& entry) const;

    const std::filesystem::path& file() const { return file_; }

private:
    const std::filesystem::path file_;
    const std::shared_ptr<spdlog::logger> log_;
    // Each save reads the entry, changes one server's part and writes it back: one at a time.
    mutable std::mutex save_mutex_;
};

// The key of a server's entries: its name, or "unknown".
std::string server_key(const std::string& server);

}  // namespace tandrel::brokers::mt5
