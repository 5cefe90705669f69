#pragma once
// Pure translations between TWS records and the trading model: account cache rule, account
// snapshot, positions, order statuses, prices from market data, feed names, timeframes and
// candles. No connection, no state (but the one-time note of a position that is not a stock).
// Positions are stock positions only: an option or a future on a symbol is left out (see
// instruments.h).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/capabilities.h"
#include "model/trading_types.h"
#include "tws/session_state.h"
#include "tws/types.h"

namespace tandrel::brokers::ibkr {

// A position record as the positions cache keeps it.
struct CachedPosition {
    std::string account;
    std::string symbol;
    double quantity = 0.0;
    double avg_cost = 0.0;
};

// The two caches as one value: replaced whole, never merged.
struct CacheSnapshot {
    std::vector<CachedPosition> positions;
    std::map<std::string, double> account;  // account-summary tag -> number
};

std::vector<CachedPosition> cached_positions(const std::vector<tws::Position>& positions);

// The account cache rule: of the rows of `account`, first every "BASE" row read as a number,
// then the rows of other currencies for tags without a "BASE" row (a later row overwriting an
// earlier one). Rows whose value is not a number, and rows of other accounts, are passed over.
std::map<std::string, double> account_cache_from_rows(const std::vector<tws::AccountSummaryRow>& rows,
                                                      const std::string& account);

// AccountInfo from the account cache (NetLiquidation, BuyingPower, EquityWithLoanValue (else
// the balance), MaintMarginReq, UnrealizedPnL, RealizedPnL; a missing tag is 0.0).
model::AccountInfo account_info_from_cache(const std::map<std::string, double>& cache);

// Portfolio lines of `account` with a non-zero position. Quantities stay exact (fractional
// shares included).
std::vector<model::Position> positions_from_portfolio(const std::vector<tws::PortfolioItem>& lines,
                                                      const std::string& account);
// Holdings of `account` from the position stream (reqPositions: sent by TWS at once after every
// fill), priced from the portfolio lines (reqAccountUpdates: TWS refreshes those only every few
// minutes, so their quantities may be stale). A holding without a portfolio line is priced at
// its average cost; when the line's quantity is stale its P&L is worked out again from its
// market price.
std::vector<model::Position> positions_from_streams(const std::vector<tws::Position>& held,
                                                    const std::vector<tws::PortfolioItem>& lines,
                                                    const std::string& account);
// Cache records of `account` with a non-zero quantity: entry and current price are the
// average cost, both P&L values 0.0.
std::vector<model::Position> positions_from_cache(const std::vector<CachedPosition>& cache,
                                                  const std::string& account);

// TWS status of an open order -> OrderStatus (PendingSubmit PENDING, PreSubmitted/Submitted
// SUBMITTED, Filled FILLED, Cancelled/Inactive/ApiCancelled CANCELLED, Rejected REJECTED,
// anything else PENDING).
model::OrderStatus map_open_order_status(std::string_view tws_status);

// A number that is present, not NaN and above 0.
bool usable_value(double value);
// First usable of: market price, last, midpoint of bid and ask (both usable), close.
std::optional<double> price_from_ticker(const tws::Ticker& ticker);
// "LIVE", "FROZEN", "RETRASADO 15-20min", "RETRASADO-FROZEN", "DESCONOCIDO".
std::string_view feed_name(int market_data_type);

struct Timeframe {
    std::string_view name;
    std::string_view bar_size;
    std::string_view duration;
};
// The timeframe row, none for a name outside the table.
std::optional<Timeframe> find_timeframe(std::string_view name);

// A bar's start as Unix seconds (0 for a daily bar "yyyyMMdd"); "yyyyMMdd HH:mm:ss" without a
// zone is read as local time, with a zone name in that zone; epoch seconds pass through.
long long bar_time_seconds(const std::string& date);
model::Candle candle_from_bar(const tws::Bar& bar);

// The market-data summary record {symbol, last, bid, ask, volume, high, low, close, open};
// missing or zero values read 0.0 (0 for volume).
nlohmann::ordered_json market_data_summary(const std::string& symbol, const tws::Ticker& ticker);

// Python's round(value, 2) (nearest representable decimal).
double round2(double value);

}  // namespace tandrel::brokers::ibkr
