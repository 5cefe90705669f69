#pragma once
// The prices and history of the Interactive Brokers adapter: the current price (portfolio
// line, else a short market data subscription), the market data snapshot, historical bars and
// symbol checks, all on the main connection under its lock.
//
// Locks: contract_cache_ (the stock contracts of the symbols priced) is touched only with the
// main connection's lock held; that lock guards it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/trading_types.h"
#include "model/capabilities.h"
#include "tws/types.h"

namespace tandrel::brokers::ibkr {

class IbkrConnection;

class IbkrPrices {
public:
    explicit IbkrPrices(IbkrConnection& connection);
    IbkrPrices(const IbkrPrices&) = delete;
    IbkrPrices& operator=(const IbkrPrices&) = delete;

    std::optional<double> get_current_price(const std::string& symbol);
    nlohmann::ordered_json get_market_data(const std::string& symbol);
    std::optional<std::vector<model::Candle>> get_historical_data(const std::string& symbol,
                                                                  const std::string& timeframe, int count);
    bool validate_symbol(const std::string& symbol);
    std::string format_symbol(const std::string& symbol) const;

private:
    const std::shared_ptr<spdlog::logger> log_;
    IbkrConnection& connection_;
    std::map<std::string, tws::Contract> contract_cache_;  // guarded by the main connection's lock
};

}  // namespace tandrel::brokers::ibkr
