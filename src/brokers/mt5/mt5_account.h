#pragma once
// The account as the terminal shows it: values in US dollars, the day's realised P&L from the
// closing deals, and the open tickets grouped by master ticker and direction.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <spdlog/logger.h>

#include "brokers/mt5/exchange_rates.h"
#include "brokers/mt5/mt5_connection.h"
#include "brokers/mt5/symbol_resolver.h"
#include "model/trading_types.h"

namespace tandrel::brokers::mt5 {

// Tickets grouped by (ticker, direction) in the order of each group's first ticket; the
// ticker is `reverse` of the ticket's symbol. Pure.
std::vector<model::Position> group_positions(const std::vector<terminal::Position>& tickets,
                                             const std::function<std::string(const std::string&)>& reverse);

class AccountReader {
public:
    AccountReader(Mt5Connection& connection, SymbolResolver& symbols, ExchangeRates& rates);

    // Throws model::BrokerConnectionError "Not connected to MT5", model::BrokerExecutionError
    // "Get account info failed: {error}".
    model::AccountInfo account_info();
    double daily_realized_pnl();
    // Throws model::BrokerConnectionError when not connected; no value when the tickets cannot
    // be read (never an empty list in its place).
    std::optional<std::vector<model::Position>> positions();
    // The open tickets of one broker symbol; no value when they cannot be read.
    std::optional<std::vector<terminal::Position>> tickets(const std::string& mt5_symbol);

private:
    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
    SymbolResolver& symbols_;
    ExchangeRates& rates_;
};

}  // namespace tandrel::brokers::mt5
