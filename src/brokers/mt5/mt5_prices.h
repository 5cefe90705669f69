#pragma once
// Prices from the terminal: the mid price of a fresh tick (at most 300 s old, 5 reads 0.4 s
// apart), bid and ask, candles counted back from the current bar, and the fractional-volume
// probes.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "brokers/mt5/mt5_connection.h"
#include "brokers/mt5/symbol_resolver.h"
#include "model/capabilities.h"

namespace tandrel::brokers::mt5 {

inline constexpr long long kMaxTickAgeSeconds = 300;
inline constexpr int kPriceAttempts = 5;
inline constexpr std::chrono::milliseconds kPriceRetryWait{400};

// The MQL5 value of "M1" ... "D1"; none for another name.
std::optional<int> timeframe_value(const std::string& name);

class Mt5Prices {
public:
    Mt5Prices(Mt5Connection& connection, SymbolResolver& symbols);

    std::optional<double> current_price(const std::string& symbol);
    std::optional<std::pair<double, double>> bid_ask(const std::string& symbol);
    std::optional<std::vector<model::Candle>> historical_data(const std::string& symbol, std::string timeframe, int count);
    bool symbol_supports_fractional_volume(const std::string& symbol);
    bool check_broker_supports_fractional(const std::vector<std::string>& sample_symbols);

private:
    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
    SymbolResolver& symbols_;
};

}  // namespace tandrel::brokers::mt5
