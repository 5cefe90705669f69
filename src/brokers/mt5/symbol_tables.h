#pragma once
// The fixed tables behind symbol translation: the broker key detected from the trade server's
// name, each broker's map from master ticker to broker symbol and its reverse, the suffixes a
// broker's share names may carry, and the anchors of suffix discovery. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::brokers::mt5 {

inline constexpr const char* kGenericBroker = "Generic";
inline constexpr int kSuffixMinimumVotes = 5;

// "MetaQuotes", "Pepperstone", "ICMarkets", "XM", "Admiral" or "Generic" (also for no name).
std::string detect_broker(std::string_view server);

// The broker's rows in their order (ticker, broker symbol); empty for a broker without a map.
const std::vector<std::pair<std::string, std::string>>& symbol_rows(std::string_view broker_key);

// Map only: the broker symbol of an upper-cased ticker ("Generic" rows when the key has no
// map), or the upper-cased ticker unchanged.
std::string translate_symbol(std::string_view broker_key, std::string_view ticker);

// Reverse map only (the last row wins where tickers share a symbol); no value on a miss.
std::optional<std::string> reverse_symbol(std::string_view broker_key, std::string_view broker_symbol);

// The suffixes tried for a ticker, in order; "" is the plain ticker.
const std::vector<std::string>& broker_suffixes(std::string_view broker_key);

// The 28 anchors of suffix discovery, in order.
const std::vector<std::string>& suffix_anchors();

}  // namespace tandrel::brokers::mt5
