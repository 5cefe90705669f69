#pragma once
// MultiBrokerManager: one broker interface over an Interactive Brokers and a MetaTrader 5
// account at once. It holds one sub-adapter per configured broker ("ibkr", "mt5"); every view
// asks each connected sub-adapter and merges the answers (positions tagged with their broker),
// and every order becomes one order per broker, sized from each broker's own capital or split
// by the brokers' capital, executed on all brokers at the same time and combined into one
// execution that keeps each broker's part (fills_by_broker, with its failure kind).
//
// One order per instruction, per broker: an execution sends each broker at most one order and
// never sends anything again itself. A broker that fails, refuses or does not answer in time
// keeps its failure in its part; the others go on. With a broker-side reference
// (ReferencedOrders) the same reference goes to every broker's order, and what became of it is
// asked of each broker apart (PerBrokerOrderFates); settlements reach the listener with their
// broker named.
//
// Threads: the poller, the heartbeat, the orphan and market-close monitors and the risk
// selector call the manager at once. Each execution starts one worker per broker and waits at
// most the execution limit (60 s) for each on the injectable clock; a worker that runs over is
// abandoned: it owns everything it touches (a copy of the signal, a shared pointer to its
// sub-adapter, its result slot), and the manager joins it at its destruction. Price and candle
// queries run on time-limited workers the same way. The small lock inside guards the table of
// sub-adapters and the listener, and is never held across a broker call. Each execution's
// vetoes travel with its own result.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "brokers/multi/multi_broker_settings.h"
#include "brokers/multi/multi_sizing.h"
#include "brokers/multi/timed_worker.h"
#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "model/order_tracking.h"
#include "platform/clock.h"

namespace tandrel::brokers::multi {

inline constexpr const char* kManagerVersion = "MultiBrokerManager v2.9";

// Builds the sub-adapter of one broker name from that broker's configuration map. Throws when
// it cannot be built; returns null for a name it does not know.
using SubAdapterFactory =
    std::function<std::shared_ptr<model::BrokerAdapter>(const std::string& broker_name, const nlohmann::json& config)>;

struct MultiBrokerOptions {
    // Default: default_sub_adapter_factory(stop) (sub_adapters.h).
    SubAdapterFactory make_adapter;
    // The waits for workers; null: the process clock.
    platform::Clock* clock = nullptr;
    // The client's shutdown request, handed to the sub-adapters.
    std::stop_token stop;
    std::chrono::milliseconds execution_timeout{60'000};
    std::chrono::milliseconds price_timeout{3'000};
    std::chrono::milliseconds candle_timeout{30'000};
};

// What execute_trade sizes from: capital_pct > 0 with current_price > 0 sizes each broker from
// its own capital; reference_price > 0 applies the per-broker price gate. All 0: the signal's
// quantity is split by capital.
struct ExecutionSizing {
    double capital_pct = 0.0;
    double current_price = 0.0;
    double reference_price = 0.0;
};

// One execution and the brokers its price gate left out.
struct MultiExecution {
    model::TradeExecution execution;
    std::vector<model::BrokerVeto> vetoes;
};

// close_all_positions: per broker, one entry per position closed, or the broker's error.
struct PositionCloseEntry {
    std::string symbol;
    bool success = false;
    std::string message;
};
struct BrokerCloseAll {
    std::string broker;
    std::vector<PositionCloseEntry> positions;
    std::optional<std::string> error;
};
using CloseAllResult = std::vector<BrokerCloseAll>;

class MultiBrokerManager final : public model::BrokerAdapter,
                                 public model::OrderPlacer,
                                 public model::PartialCloser,
                                 public model::DailyRealizedPnl,
                                 public model::EmergencyLiquidator,
                                 public model::OrderCanceller,
                                 public model::HistoricalData,
                                 public model::MultiBroker,
                                 public model::AccountInfoWithCurrency,
                                 public model::AccountInfoByBroker,
                                 public model::PositionsByBroker,
                                 public model::BrokerTradingModes,
                                 public model::BrokerTypeTag,
                                 public model::ReferencedOrders,
                                 public model::PerBrokerOrderFates,
                                 public model::OrderSettlements {
public:
    // config: {brokers, execution_mode, primary_broker, continue_on_failure, ibkr_config,
    // mt5_config}. Connects nothing.
    explicit MultiBrokerManager(const nlohmann::json& config, MultiBrokerOptions options = {});
    ~MultiBrokerManager() override;

    // ---- connection (multi_connection.cpp)
    // One broker after the other in configured order; true when at least one connected.
    bool connect() override;
    bool disconnect() override;
    bool is_connected() const override;
    std::vector<std::string> get_connected_brokers() override;
    bool all_brokers_connected();
    model::BrokerTable brokers() const override;
    bool last_positions_error() const override;
    std::shared_ptr<model::BrokerAdapter> get_broker_adapter(const std::string& broker_name) const;
    const MultiBrokerSettings& settings() const { return settings_; }
    // The last connect's result for every configured name.
    std::vector<std::pair<std::string, bool>> broker_status() const;

    // ---- accounts (multi_accounts.cpp)
    // Sums over the connected brokers; no value when no broker gave a snapshot.
    std::optional<model::AccountInfo> get_account_info() override;
    model::AccountsByBroker get_accounts_detail();
    model::AccountsByBroker get_account_info_by_broker() override;
    model::BalancesWithCurrency get_account_info_with_currency() override;
    model::DailyPnl get_daily_realized_pnl() override;
    CapitalProportions get_capital_proportions();

    // ---- positions, orders, prices (multi_positions.cpp, multi_prices.cpp)
    std::optional<std::vector<model::Position>> get_positions() override;
    model::PositionsOfBrokers get_positions_by_broker(const model::LocalPositions& local_positions = {}) override;
    std::vector<nlohmann::ordered_json> get_open_orders() override;
    // "ibkr_17" asks only ibkr for "17"; other ids ask every connected broker.
    model::OrderStatus get_order_status(const std::string& order_id) override;
    std::optional<double> get_current_price(const std::string& symbol) override;
    std::optional<std::vector<model::Candle>> get_historical_data(const std::string& symbol,
                                                                  const std::string& timeframe = "M5",
                                                                  int count = 10) override;

    // ---- modes, validation, health (multi_connection.cpp)
    std::string get_broker_trading_mode(const std::string& broker_name);
    model::TradingModesByBroker get_broker_trading_modes() override;
    std::string get_broker_version() const { return kManagerVersion; }
    model::OrderValidation validate_order(const model::TradeSignal& signal) override;
    nlohmann::ordered_json get_health_status();
    std::string broker_type() const override { return "MULTI"; }

    // ---- execution (multi_execution.cpp)
    // The signal's quantity split by capital.
    model::TradeExecution execute_trade(const model::TradeSignal& signal) override;
    MultiExecution execute_trade(const model::TradeSignal& signal, const ExecutionSizing& sizing,
                                 const std::string& broker_ref = {});
    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type = "MARKET",
                                   std::optional<double> limit_price = std::nullopt,
                                   const model::PlaceOrderExtras& extras = {}) override;
    // The named broker's own execution, unchanged.
    model::TradeExecution execute_in_specific_broker(const std::string& broker_name, const model::TradeSignal& signal);

    // ---- closing (multi_closing.cpp, multi_liquidation.cpp)
    // Each broker holding the symbol closes the given quantity (not divided), or all it holds.
    model::TradeExecution close_position(const std::string& symbol,
                                         std::optional<double> quantity = std::nullopt) override;
    // The fraction of each broker's own position; a broker without it gets no order.
    model::TradeExecution close_position_partial(const std::string& symbol, double fraction) override;
    CloseAllResult close_all_positions();
    model::EmergencyLiquidationResult emergency_liquidate_all() override;
    bool cancel_order(const std::string& order_id) override;
    int cancel_all_orders() override;

    // ---- orders that carry a broker-side reference: the same reference on every broker
    model::TradeExecution execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref) override;
    model::OrderResult place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                       const std::string& order_type, std::optional<double> limit_price,
                                       const model::PlaceOrderExtras& extras, const std::string& broker_ref) override;
    model::TradeExecution close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                             const std::string& broker_ref) override;
    model::TradeExecution close_position_partial_ref(const std::string& symbol, double fraction,
                                                     const std::string& broker_ref) override;
    model::FatesByBroker find_order_on_brokers(const std::string& broker_ref) override;
    void set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) override;

private:
    struct SettlementRelay;

    platform::Clock& clock() const;
    std::optional<std::shared_ptr<model::BrokerAdapter>> adapter_of(const std::string& broker_name) const;
    bool reports_connected(const std::string& broker_name, model::BrokerAdapter& adapter);
    bool try_reconnect_broker(const std::string& broker_name, model::BrokerAdapter& adapter);
    std::optional<double> price_with_timeout(const std::shared_ptr<model::BrokerAdapter>& adapter,
                                             const std::string& symbol, const std::string& broker_name,
                                             std::chrono::milliseconds timeout);
    std::optional<std::vector<model::Candle>> candles_with_timeout(const std::shared_ptr<model::BrokerAdapter>& adapter,
                                                                   const std::string& broker_name,
                                                                   const std::string& symbol,
                                                                   const std::string& timeframe, int count);
    model::TradeExecution close_on_brokers(const std::string& symbol, std::optional<double> quantity,
                                           const std::string& broker_ref);
    model::TradeExecution close_partial_on_brokers(const std::string& symbol, double fraction,
                                                   const std::string& broker_ref);
    model::OrderResult place(const std::string& symbol, const std::string& action, double quantity,
                             const std::string& order_type, std::optional<double> limit_price,
                             const model::PlaceOrderExtras& extras, const std::string& broker_ref);
    void install_relay(const std::string& broker_name, model::BrokerAdapter& adapter);

    const std::shared_ptr<spdlog::logger> log_;
    const MultiBrokerSettings settings_;
    MultiBrokerOptions options_;
    // Workers that ran over their limit; joined at destruction.
    AbandonedWorkers abandoned_;

    mutable std::mutex mutex_;  // guards the members below; never held across a broker call
    model::BrokerTable brokers_;
    std::vector<std::pair<std::string, bool>> broker_status_;
    std::vector<std::pair<std::string, std::string>> broker_modes_;
    std::shared_ptr<model::OrderSettlementListener> listener_;
    std::shared_ptr<SettlementRelay> relay_;
    bool connected_ = false;
    bool last_positions_error_ = false;
};

// The manager from a flat application configuration: brokers, execution_mode, primary_broker,
// continue_on_failure and, per broker, its own "<name>_config" map or else the shared
// broker_config map.
std::unique_ptr<MultiBrokerManager> create_multi_broker_from_config(const nlohmann::json& config,
                                                                    MultiBrokerOptions options = {});

}  // namespace tandrel::brokers::multi
