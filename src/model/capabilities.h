#pragma once
// Optional adapter operations as small capability interfaces. An adapter derives from
// BrokerAdapter and from the capabilities it offers; callers probe with capability<>():
//
//     if (auto* placer = model::capability<model::OrderPlacer>(adapter)) {
//         model::OrderResult r = placer->place_order("AAPL", "BUY", 3);
//     }
//     if (auto* multi = model::capability<model::MultiBroker>(adapter)) { ... multi-broker mode ... }
//
// Who offers what:
//   all three adapters:   OrderPlacer, DailyRealizedPnl, EmergencyLiquidator, OrderCanceller,
//                         HistoricalData
//   Interactive Brokers:  IbkrSession
//   MetaTrader 5:         FractionalSupportProbe, Mt5Account, BrokerTypeTag ("MT5")
//   multi-broker:         MultiBroker, PartialCloser, AccountInfoWithCurrency,
//                         AccountInfoByBroker, PositionsByBroker, BrokerTradingModes,
//                         BrokerTypeTag ("MULTI")
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/broker_adapter.h"
#include "model/order_failure.h"

namespace tandrel::model {

template <class Capability>
Capability* capability(BrokerAdapter& adapter) {
    return dynamic_cast<Capability*>(&adapter);
}
template <class Capability>
const Capability* capability(const BrokerAdapter& adapter) {
    return dynamic_cast<const Capability*>(&adapter);
}
template <class Capability>
Capability* capability(BrokerAdapter* adapter) {
    return adapter ? dynamic_cast<Capability*>(adapter) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// place_order
// The multi-broker adapter sizes each broker from its own capital when capital_pct > 0 and
// current_price > 0, and checks each broker against reference_price when it is > 0 (absent
// counts as 0). The Interactive Brokers adapter takes current_price as the reference price of
// a fractional market order and ignores the rest; MT5 ignores all three.
struct PlaceOrderExtras {
    double capital_pct = 0.0;
    std::optional<double> current_price;
    std::optional<double> reference_price;
};

class OrderPlacer {
public:
    virtual ~OrderPlacer() = default;
    // action "BUY" (any case) buys, any other action sells. Single adapters place a market order
    // unless order_type is "LIMIT" (any case) and a limit price is given; the multi-broker
    // adapter places a market order only for "MARKET" and a limit order for any other type.
    virtual OrderResult place_order(const std::string& symbol, const std::string& action,
                                    double quantity, const std::string& order_type = "MARKET",
                                    std::optional<double> limit_price = std::nullopt,
                                    const PlaceOrderExtras& extras = {}) = 0;
};

// close_position_partial(symbol, fraction 0.0-1.0): that fraction of each broker's own position.
class PartialCloser {
public:
    virtual ~PartialCloser() = default;
    virtual TradeExecution close_position_partial(const std::string& symbol, double fraction) = 0;
};

// ---------------------------------------------------------------------------------------------
// get_daily_realized_pnl: a single adapter answers one number (2 decimals); the multi-broker
// adapter one number per connected broker plus the rounded total.
struct PnlByBroker {
    std::vector<std::pair<std::string, double>> brokers;  // broker name -> realised P&L, in order
    double total = 0.0;                                    // sum, rounded to 2 decimals

    nlohmann::ordered_json to_json() const;  // {"ibkr": .., "mt5": .., "total": ..}
};
using DailyPnl = std::variant<double, PnlByBroker>;

class DailyRealizedPnl {
public:
    virtual ~DailyRealizedPnl() = default;
    virtual DailyPnl get_daily_realized_pnl() = 0;
};

// The day's total whatever the form (the number, or the map's total).
double daily_pnl_total(const DailyPnl& pnl);

// ---------------------------------------------------------------------------------------------
// get_account_info_with_currency: per-broker balances for the server's brokers_info.
struct BrokerBalance {
    std::string broker;
    double balance = 0.0;
    double equity = 0.0;
    std::string currency = "USD";
    double balance_usd = 0.0;
    double unrealized_pnl = 0.0;
    double realized_pnl = 0.0;
    double buying_power = 0.0;

    // {balance, equity, currency, balance_usd, unrealized_pnl, realized_pnl, buying_power}
    nlohmann::ordered_json to_json() const;
};

struct BalancesWithCurrency {
    std::vector<BrokerBalance> brokers;  // in the manager's order
    double combined_usd = 0.0;

    // {"ibkr": {...}, "mt5": {...}, "combined_usd": total}
    nlohmann::ordered_json to_json() const;
};

class AccountInfoWithCurrency {
public:
    virtual ~AccountInfoWithCurrency() = default;
    virtual BalancesWithCurrency get_account_info_with_currency() = 0;
};

// get_account_info_by_broker: broker name -> snapshot, no value for a broker without one.
using AccountsByBroker = std::vector<std::pair<std::string, std::optional<AccountInfo>>>;

class AccountInfoByBroker {
public:
    virtual ~AccountInfoByBroker() = default;
    virtual AccountsByBroker get_account_info_by_broker() = 0;
};

// get_positions_by_broker(local positions): broker name -> positions, or no value for a broker
// that could not be read (never an empty list in its place). local_positions is the poller's
// tally symbol -> signed quantity; the manager accepts and ignores it.
using PositionsOfBrokers = std::vector<std::pair<std::string, std::optional<std::vector<Position>>>>;
using LocalPositions = std::map<std::string, double>;

class PositionsByBroker {
public:
    virtual ~PositionsByBroker() = default;
    virtual PositionsOfBrokers get_positions_by_broker(const LocalPositions& local_positions = {}) = 0;
};

// get_broker_trading_modes: connected broker name -> PAPER/LIVE.
using TradingModesByBroker = std::vector<std::pair<std::string, TradingMode>>;

class BrokerTradingModes {
public:
    virtual ~BrokerTradingModes() = default;
    virtual TradingModesByBroker get_broker_trading_modes() = 0;
};

// ---------------------------------------------------------------------------------------------
// emergency_liquidate_all: the adapters' liquidation result (not the market-close manager's
// own per-wave record).
struct BrokerLiquidation {
    std::string broker;
    int orders_cancelled = 0;
    int positions_closed = 0;
    std::vector<std::string> errors;
    std::optional<bool> success;       // written when set
    std::optional<std::string> error;  // the broker failed as a whole: the entry is {error}

    nlohmann::ordered_json to_json() const;
};

struct EmergencyLiquidationResult {
    bool success = false;
    int orders_cancelled = 0;
    int positions_closed = 0;
    std::vector<std::string> errors;
    std::optional<platform::WallTime> timestamp;  // MT5: the start time
    std::vector<BrokerLiquidation> brokers;       // multi-broker: per-broker detail
    // Why it did not succeed, the gravest kind among its parts (a close that may have reached
    // the broker before one it refused); none on success. Not part of to_json.
    OrderFailure failure = OrderFailure::none;

    // {success, orders_cancelled, positions_closed, errors[, timestamp][, brokers]}: timestamp
    // only when set, brokers only when not empty.
    nlohmann::ordered_json to_json() const;
};

class EmergencyLiquidator {
public:
    virtual ~EmergencyLiquidator() = default;
    virtual EmergencyLiquidationResult emergency_liquidate_all() = 0;
};

// cancel_all_orders: how many orders were cancelled.
class OrderCanceller {
public:
    virtual ~OrderCanceller() = default;
    virtual int cancel_all_orders() = 0;
};

// ---------------------------------------------------------------------------------------------
// get_historical_data: candles oldest first, or no value.
struct Candle {
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    std::string time;  // the bar's time as the broker gives it (IBKR bar date, MT5 epoch seconds)

    nlohmann::ordered_json to_json() const;  // {open, high, low, close, volume, time}
};

class HistoricalData {
public:
    virtual ~HistoricalData() = default;
    virtual std::optional<std::vector<Candle>> get_historical_data(const std::string& symbol,
                                                                   const std::string& timeframe = "M5",
                                                                   int count = 10) = 0;
};

// check_broker_supports_fractional(sample symbols; empty = the adapter's anchors). A probe that
// cannot answer raises (callers log it and show nothing).
class FractionalSupportProbe {
public:
    virtual ~FractionalSupportProbe() = default;
    virtual bool check_broker_supports_fractional(const std::vector<std::string>& sample_symbols = {}) = 0;
};

// ---------------------------------------------------------------------------------------------
// Identity of the adapter.

// The multi-broker manager: its table of sub-adapters marks multi-broker mode.
using BrokerTable = std::vector<std::pair<std::string, std::shared_ptr<BrokerAdapter>>>;

class MultiBroker {
public:
    virtual ~MultiBroker() = default;
    // A snapshot of the connected sub-adapters ("ibkr", "mt5") in the order they connected.
    // The shared pointers keep an adapter alive while a caller uses it.
    virtual BrokerTable brokers() const = 0;
    virtual std::vector<std::string> get_connected_brokers() = 0;
    // True when the last combined positions read missed a broker.
    virtual bool last_positions_error() const = 0;
};

// Marks the Interactive Brokers adapter (it owns the TWS API session "ib").
class IbkrSession {
public:
    virtual ~IbkrSession() = default;
    // The account code ("DU1234567"); empty until the account is known.
    virtual std::string account_id() const = 0;
};

// The MetaTrader 5 account: login number and trade server name, for the account key.
class Mt5Account {
public:
    virtual ~Mt5Account() = default;
    virtual std::optional<std::int64_t> login() const = 0;  // none until connected
    virtual std::string server() const = 0;                 // empty when unknown
};

// A declared broker kind ("MT5", "MULTI").
class BrokerTypeTag {
public:
    virtual ~BrokerTypeTag() = default;
    virtual std::string broker_type() const = 0;
};

}  // namespace tandrel::model
