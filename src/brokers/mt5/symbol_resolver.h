#pragma once
// Master tickers and the broker's symbols: translation by the broker's map, the search on the
// terminal (map, detected suffix, the broker's suffixes, the catalogue), the way back from a
// broker symbol to the ticker, suffix discovery once per adapter (cached per server in the
// configuration file), the filling mode per symbol (cached likewise), symbol records and lists.
//
// Threads: the lock guards the caches only; every terminal call runs without it.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "brokers/mt5/broker_caches.h"
#include "brokers/mt5/mt5_connection.h"

namespace tandrel::brokers::mt5 {

// get_symbol_info's record.
struct SymbolDetails {
    std::string symbol;      // the master ticker
    std::string mt5_symbol;
    std::string description;
    double bid = 0.0, ask = 0.0;
    long long spread = 0;
    double volume_min = 0.0, volume_max = 0.0, volume_step = 0.0;
    int trade_mode = 0;
    int digits = 0;

    nlohmann::ordered_json to_json() const;
};

class SymbolResolver {
public:
    SymbolResolver(Mt5Connection& connection, const BrokerCaches& caches);

    // Map only: the broker symbol, or the upper-cased ticker.
    std::string translate(const std::string& ticker) const;
    // The master ticker of a broker symbol: the reverse map, then what the search found, then
    // the symbol without the detected suffix or a known suffix / "#" prefix; else unchanged.
    std::string reverse(const std::string& mt5_symbol) const;
    // The search; cached per ticker, and a missing ticker stays missing for the adapter's life.
    std::optional<std::string> find(const std::string& ticker);
    // The symbol an order goes to: the search's answer, else the translation.
    std::string order_symbol(const std::string& ticker);

    std::pair<bool, std::string> is_available(const std::string& ticker);
    std::optional<SymbolDetails> symbol_info(const std::string& ticker);
    std::vector<std::string> list(const std::optional<std::string>& filter);

    // Once per adapter: from the cache of the server, else live from the catalogue.
    void discover_suffix_once();
    std::optional<std::string> detected_suffix() const;

    // The filling mode for an order on this symbol: the adapter's memory, the file's cache, or
    // detected from the flags (and saved).
    int filling_mode(const terminal::SymbolInfo& symbol);
    // A mode that worked after the cached one was refused (10030) replaces it.
    void remember_filling_mode(const std::string& mt5_symbol, int mode);

private:
    bool exists(const std::string& mt5_symbol);
    std::optional<std::string> cache_found(const std::string& ticker, const std::string& mt5_symbol, const char* how);
    void discover_live(const std::string& server);

    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
    const BrokerCaches& caches_;

    mutable std::mutex mutex_;  // guards the members below
    std::map<std::string, std::string> found_;           // ticker -> broker symbol
    std::map<std::string, std::string> found_reverse_;   // broker symbol -> ticker
    std::set<std::string> unavailable_;
    std::optional<std::string> suffix_;
    bool discovery_done_ = false;
    std::map<std::string, int> filling_;                 // broker symbol -> mode
};

}  // namespace tandrel::brokers::mt5
