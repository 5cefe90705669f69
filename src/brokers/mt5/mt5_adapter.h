#pragma once
// MT5Adapter: the broker interface over the MetaTrader 5 terminal on this machine, reached
// through tandrel_mt5's TerminalClient (the bridge child process over MetaQuotes' package).
//
// Parts, each owning its state: Mt5Connection (attach, login wait, reconnection with its 60 s
// cool-down, the account's identity), SymbolResolver (translation, search, suffix discovery,
// filling modes, with BrokerCaches in the configuration file), ExchangeRates, AccountReader
// (account in USD, day's P&L, grouped positions), Mt5Orders (deals, closes, partial closes,
// place_order), Mt5OrderFates (what became of a reference), Mt5Prices (prices, candles,
// fractional probes), Mt5OrderManagement (pending orders, stop-loss update) and Mt5Emergency.
// The adapter composes them and forwards to them.
//
// Threads: the poller, the heartbeat, the orphan and market-close monitors and the risk
// selector call one adapter at once. The terminal client serves one call at a time; the parts'
// small locks guard their caches and are never held across a terminal call. A position read
// and the order that follows it are not atomic: another caller may change the position in
// between (the trade server then refuses a close larger than the ticket).
//
// Orders carry the signal's broker-side reference as their comment (ReferencedOrders); what
// became of one is asked of the terminal (OrderFateLookup); the listener of OrderSettlements
// hears of each referenced order's end, from the calling thread, when the adapter learns it.
// An order whose outcome is unknown is resolved by its reference and never sent again.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "brokers/mt5/broker_caches.h"
#include "brokers/mt5/exchange_rates.h"
#include "brokers/mt5/mt5_account.h"
#include "brokers/mt5/mt5_config.h"
#include "brokers/mt5/mt5_connection.h"
#include "brokers/mt5/mt5_emergency.h"
#include "brokers/mt5/mt5_order_management.h"
#include "brokers/mt5/mt5_orders.h"
#include "brokers/mt5/mt5_prices.h"
#include "brokers/mt5/order_fates.h"
#include "brokers/mt5/symbol_resolver.h"
#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "model/order_tracking.h"
#include "platform/http_client.h"

namespace tandrel::brokers::mt5 {

struct Mt5AdapterOptions {
    // How the bridge is started (interpreter, script, environment, time-outs).
    terminal::TerminalClientSettings terminal;
    platform::Clock* clock = nullptr;  // null: the process clock
    // The configuration file holding the caches (default: model::config_file_path()).
    std::optional<std::filesystem::path> config_file;
    // The exchange-rate service (default: a libcurl client) and its base address.
    std::shared_ptr<platform::HttpClient> http;
    std::string exchange_rate_url = kDefaultExchangeRateUrl;
    // Where the terminal may be installed, and how it is started (defaults: the usual folders,
    // a separate process).
    std::vector<std::filesystem::path> terminal_paths;
    std::function<std::string(const std::filesystem::path&)> open_terminal;
    std::function<void(const std::string&)> console;
    // The client's shutdown request (Ctrl+C): the login wait stops at once.
    std::stop_token stop;
};

struct Mt5Health {
    bool connected = false;
    std::string broker;
    std::string mode;
    std::string version{kAdapterVersion};
    std::optional<long long> account;
    std::string server;
    double balance = 0.0;
    double equity = 0.0;

    nlohmann::ordered_json to_json() const;
};

class MT5Adapter final : public model::BrokerAdapter,
                         public model::OrderPlacer,
                         public model::DailyRealizedPnl,
                         public model::EmergencyLiquidator,
                         public model::OrderCanceller,
                         public model::HistoricalData,
                         public model::FractionalSupportProbe,
                         public model::Mt5Account,
                         public model::BrokerTypeTag,
                         public model::ReferencedOrders,
                         public model::OrderFateLookup,
                         public model::OrderSettlements {
public:
    // Throws model::BrokerConfigError for a configuration value that cannot be used.
    explicit MT5Adapter(const nlohmann::json& config, Mt5AdapterOptions options = {});
    ~MT5Adapter() override;

    // ---- connection (mt5_connection.h)
    bool connect() override;
    bool disconnect() override;
    bool is_connected() const override;
    model::TradingMode get_trading_mode() const override;
    Mt5Health get_health_status();
    std::string get_broker_name() const override;
    std::string get_broker_version() const { return kAdapterVersion; }
    bool supports_bracket_orders() const { return true; }
    bool supports_trailing_stop() const { return true; }

    // ---- identity
    std::optional<std::int64_t> login() const override;
    std::string server() const override;
    std::string broker_type() const override { return "MT5"; }
    std::string broker_key() const;
    long long magic_number() const;

    // ---- symbols (symbol_resolver.h)
    std::string translate_symbol(const std::string& symbol) const;
    std::string reverse_translate_symbol(const std::string& mt5_symbol) const;
    std::optional<std::string> find_symbol_in_mt5(const std::string& symbol);
    std::pair<bool, std::string> is_symbol_available(const std::string& symbol);
    std::optional<SymbolDetails> get_symbol_info(const std::string& symbol);
    std::vector<std::string> list_available_symbols(const std::optional<std::string>& filter_text = std::nullopt);
    std::optional<std::string> detected_suffix() const;
    std::optional<double> get_exchange_rate(const std::string& from_currency, const std::string& to_currency = "USD");

    // ---- account and positions (mt5_account.h)
    // Throws BrokerConnectionError "Not connected to MT5" / BrokerExecutionError.
    std::optional<model::AccountInfo> get_account_info() override;
    model::DailyPnl get_daily_realized_pnl() override;
    // Throws BrokerConnectionError when not connected; no value when the tickets cannot be read.
    std::optional<std::vector<model::Position>> get_positions() override;
    std::optional<model::Position> get_position(const std::string& symbol);

    // ---- orders (mt5_orders.h)
    model::TradeExecution execute_trade(const model::TradeSignal& signal) override;
    model::TradeExecution close_position(const std::string& symbol,
                                         std::optional<double> quantity = std::nullopt) override;
    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type = "MARKET",
                                   std::optional<double> limit_price = std::nullopt,
                                   const model::PlaceOrderExtras& extras = {}) override;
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

    // ---- pending orders and stops (mt5_order_management.h)
    std::vector<nlohmann::ordered_json> get_open_orders() override;
    bool cancel_order(const std::string& order_id) override;
    int cancel_all_orders() override;
    model::OrderStatus get_order_status(const std::string& order_id) override;
    bool update_trailing_stop(const std::string& symbol, double stop_price,
                              std::optional<double> trailing_pct = std::nullopt) override;

    // ---- prices (mt5_prices.h)
    std::optional<double> get_current_price(const std::string& symbol) override;
    std::optional<std::pair<double, double>> get_bid_ask(const std::string& symbol);
    std::optional<std::vector<model::Candle>> get_historical_data(const std::string& symbol,
                                                                  const std::string& timeframe = "M5",
                                                                  int count = 10) override;
    bool symbol_supports_fractional_volume(const std::string& symbol);
    bool check_broker_supports_fractional(const std::vector<std::string>& sample_symbols = {}) override;

    // ---- emergency (mt5_emergency.h)
    model::EmergencyLiquidationResult emergency_liquidate_all() override;

    // For tests and diagnostics: the terminal client.
    terminal::TerminalClient& terminal_client() { return connection_->terminal(); }

private:
    void notify_settled(const model::BrokerOrderFate& fate);

    const std::shared_ptr<spdlog::logger> log_;
    const std::unique_ptr<Mt5Connection> connection_;
    const BrokerCaches caches_;
    const std::unique_ptr<SymbolResolver> symbols_;
    const std::unique_ptr<ExchangeRates> rates_;
    const std::unique_ptr<AccountReader> account_;
    const std::unique_ptr<Mt5OrderFates> fates_;
    const std::unique_ptr<Mt5Orders> orders_;
    const std::unique_ptr<Mt5Prices> prices_;
    const std::unique_ptr<Mt5OrderManagement> order_management_;
    const std::unique_ptr<Mt5Emergency> emergency_;

    std::mutex listener_mutex_;
    std::shared_ptr<model::OrderSettlementListener> listener_;
};

}  // namespace tandrel::brokers::mt5
