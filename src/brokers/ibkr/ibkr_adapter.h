#pragma once
// IBKRAdapter: the broker interface over the TWS API of Interactive Brokers (TWS or IB Gateway
// on this machine).
//
// Connections: the main connection `ib` (client id base, or 9999 when auto-detection opened
// it), four dedicated clients BUY/SELL/TRAILING/CANCEL (base+1..base+4, each with a thread
// of its own) and the emergency client (base+10, opened on first use).
//
// Threads: the poller, the heartbeat, the orphan and market-close monitors and the risk
// selector call one adapter at once. Orders and position reads go through the dedicated
// clients; what runs on the main connection runs on the calling thread, one caller at a time
// (a TWS connection has one driver at a time). The small locks inside guard the caches, the
// client table and the account id; none is held across a call to TWS except the main
// connection's own.
//
// Never two orders for one instruction: when a dedicated client times out on an order or a
// close, the adapter reports the failure and does not send the order again through another
// route (the client's late result is logged).
//
// Orders that carry a broker-side reference (ReferencedOrders) send it as TWS orderRef; what
// became of one is asked of TWS itself (OrderFateLookup), and the listener of OrderSettlements
// hears once of each such order's end, from the events of the connection that placed it, also
// when it ends after the placing call returned. Every failed order, close and bracket carries
// its model::OrderFailure, set where it failed.
//
// Reconnection: the main connection (a watcher thread of IbkrConnection) and each dedicated
// client (its own thread) open their connection again when it drops, 1, 2, 4 ... at most 30 s
// apart; meanwhile calls fail at once with not_connected and nothing is sent. The emergency
// client connects on its next use.
//
// Fractional positions are kept exact: positions, whole closes and filled amounts carry the
// real decimal quantity.
//
// Parts, each owning its state (its header says which locks guard it): IbkrConnection
// (detection, platform start-up, the main connection and the session's identity),
// RoutedClients (the dedicated clients table, the emergency client, which connection serves a
// call), IbkrAccount (positions, account, caches), IbkrOrders, IbkrPrices,
// IbkrOrderManagement and IbkrEmergency. The adapter composes them and forwards to them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brokers/ibkr/dedicated_client.h"
#include "brokers/ibkr/ibkr_account.h"
#include "brokers/ibkr/ibkr_config.h"
#include "brokers/ibkr/ibkr_connection.h"
#include "brokers/ibkr/ibkr_emergency.h"
#include "brokers/ibkr/ibkr_order_management.h"
#include "brokers/ibkr/ibkr_orders.h"
#include "brokers/ibkr/ibkr_prices.h"
#include "brokers/ibkr/mapping.h"
#include "brokers/ibkr/order_fates.h"
#include "brokers/ibkr/settlement_board.h"
#include "brokers/ibkr/platform_launcher.h"
#include "brokers/ibkr/routed_clients.h"
#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "model/order_tracking.h"
#include "platform/clock.h"

namespace tandrel::brokers::ibkr {

struct IbkrAdapterOptions {
    // The local port actually opened for a platform port (4002, 7497, ...). Identity by
    // default; tests map the platform's ports to the simulator's free ports.
    std::function<int(int)> local_port;
    // The process list of platform detection (default: the machine's).
    PlatformLauncher::ProcessSource processes;
    // The folders of the executable search (default: default_search_paths()).
    std::optional<std::vector<std::filesystem::path>> search_paths;
    IbkrTimings timings;
    // The client's shutdown request (Ctrl+C, end of input): auto-detection, the platform
    // start-up, connect and the start of the dedicated clients stop waiting when it is
    // requested, and connect then reports false.
    std::stop_token stop;
    // Brings IB Gateway's window to the front 8 seconds after the adapter started it; none where
    // the desktop's window functions are not available.
    PlatformLauncher::WindowActivation window_activation;
};

// The health record of get_health_status.
struct IbkrHealth {
    bool connected = false;
    std::string broker{kBrokerName};
    std::string mode;  // "PAPER" / "LIVE"
    std::string version{kAdapterVersion};
    std::string account;
    std::string host;
    int port = 0;
    nlohmann::ordered_json emergency_client;  // {enabled, connected, client_id}

    nlohmann::ordered_json to_json() const;
};

class IBKRAdapter final : public model::BrokerAdapter,
                          public model::OrderPlacer,
                          public model::DailyRealizedPnl,
                          public model::EmergencyLiquidator,
                          public model::OrderCanceller,
                          public model::HistoricalData,
                          public model::IbkrSession,
                          public model::ReferencedOrders,
                          public model::OrderFateLookup,
                          public model::OrderSettlements {
public:
    // Throws model::BrokerConnectionError "Auto-deteccion fallo" when auto-detection finds no
    // platform port.
    explicit IBKRAdapter(const nlohmann::json& config, IbkrAdapterOptions options = {});
    ~IBKRAdapter() override;

    // ---- connection (ibkr_connection.h)
    // Raises model::BrokerConnectionError "No se pudo conectar a IBKR: {error}" when opening
    // the main connection raises.
    bool connect() override;
    bool disconnect() override;
    bool is_connected() const override;
    bool validate_connection();
    platform::WallTime get_broker_time();
    IbkrHealth get_health_status() const;
    std::string get_broker_name() const override { return std::string(kBrokerName); }
    std::string get_broker_version() const { return std::string(kAdapterVersion); }
    bool supports_bracket_orders() const { return true; }
    bool supports_trailing_stop() const { return true; }

    // ---- platform (ibkr_connection.h)
    bool is_broker_running() const;
    bool is_port_available() const;
    std::optional<std::filesystem::path> find_gateway_executable() const;
    bool start_broker_platform(bool skip_port_check = false);

    // ---- orders, positions, account (ibkr_orders.h, ibkr_account.h)
    model::TradeExecution execute_trade(const model::TradeSignal& signal) override;
    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type = "MARKET",
                                   std::optional<double> limit_price = std::nullopt,
                                   const model::PlaceOrderExtras& extras = {}) override;
    // The positions, or no value when nothing could be read (no client, no cache, no main
    // connection, an error): an empty list always means an account without positions.
    std::optional<std::vector<model::Position>> get_positions() override;
    model::TradeExecution close_position(const std::string& symbol,
                                         std::optional<double> quantity = std::nullopt) override;
    std::optional<model::AccountInfo> get_account_info() override;
    model::DailyPnl get_daily_realized_pnl() override;
    model::OrderValidation validate_order(const model::TradeSignal& signal) override;

    // ---- orders that carry a broker-side reference (TWS orderRef), their fate and their end
    model::TradeExecution execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref) override;
    model::OrderResult place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                       const std::string& order_type, std::optional<double> limit_price,
                                       const model::PlaceOrderExtras& extras, const std::string& broker_ref) override;
    model::TradeExecution close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                             const std::string& broker_ref) override;
    model::TradeExecution close_position_partial_ref(const std::string& symbol, double fraction,
                                                     const std::string& broker_ref) override;
    std::optional<model::BrokerOrderFate> find_order(const std::string& broker_ref) override;
    void set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) override;

    // ---- prices and history (ibkr_prices.h)
    std::optional<double> get_current_price(const std::string& symbol) override;
    std::optional<double> get_market_price(const std::string& symbol) { return get_current_price(symbol); }
    nlohmann::ordered_json get_market_data(const std::string& symbol);
    std::optional<std::vector<model::Candle>> get_historical_data(const std::string& symbol,
                                                                  const std::string& timeframe = "M5",
                                                                  int count = 10) override;
    bool validate_symbol(const std::string& symbol);
    std::string format_symbol(const std::string& symbol) const;

    // ---- order management (ibkr_order_management.h)
    TrailingStopResult set_trailing_stop(const std::string& symbol, double quantity, double trail_amount,
                                         bool is_long = true);
    TrailingStopResult set_trailing_stop_v2(const std::string& symbol, double quantity, double trail_amount,
                                            bool is_long = true, const std::string& tif = "DAY");
    bool update_trailing_stop(const std::string& symbol, double stop_price,
                              std::optional<double> trailing_pct = std::nullopt) override;
    model::TradeExecution place_bracket_order(const std::string& symbol, model::OrderAction action, double quantity,
                                              std::optional<double> entry_price = std::nullopt,
                                              std::optional<double> stop_loss = std::nullopt,
                                              std::optional<double> take_profit = std::nullopt) override;
    int cancel_orders_for_symbol(const std::string& symbol,
                                 const std::optional<std::vector<std::string>>& order_types = std::nullopt);
    int cancel_all_orders() override;
    bool cancel_order(const std::string& order_id) override;
    model::OrderStatus get_order_status(const std::string& order_id) override;
    std::vector<nlohmann::ordered_json> get_open_orders() override;

    // ---- emergency (ibkr_emergency.h)
    model::EmergencyLiquidationResult emergency_liquidate_all() override;
    bool emergency_close_symbol(const std::string& symbol, std::optional<double> quantity = std::nullopt);
    EmergencyClientStatus get_emergency_client_status() const;

    // ---- identity
    std::string account_id() const override;
    std::string host() const;
    int port() const;
    int client_id() const { return connection_.config().client_id; }
    // The configuration record with what auto-detection found merged in.
    nlohmann::json effective_config() const;
    // The main connection's client id (base, or 9999 after auto-detection); 0 before any.
    int main_client_id() const;

    // For tests and diagnostics: the registered dedicated client of a role, or none.
    std::shared_ptr<DedicatedClient> dedicated_client(ClientType role) const;
    CacheSnapshot cache_snapshot() const;
    std::optional<platform::WallTime> last_cache_update() const;

private:
    // Emergency client, dedicated clients, then the caches filled.
    void connect_tail();
    // Fixes the trading mode of the connection just opened from its port and account.
    void decide_trading_mode();

    const std::shared_ptr<spdlog::logger> log_;
    // Shared with the connections' observers, which may outlive the adapter on a client thread.
    const std::shared_ptr<SettlementBoard> board_;
    IbkrConnection connection_;
    RoutedClients clients_;
    IbkrAccount account_;
    IbkrOrders orders_;
    IbkrPrices prices_;
    IbkrOrderManagement order_management_;
    IbkrEmergency emergency_;
    IbkrOrderFates fates_;
};

}  // namespace tandrel::brokers::ibkr
