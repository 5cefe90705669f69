// IBKRAdapter: the connect sequence over its parts, and the broker interface forwarded to them.
#include "brokers/ibkr/ibkr_adapter.h"

#include <fmt/format.h>

#include "platform/log.h"

namespace tandrel::brokers::ibkr {

namespace {

std::string enabled_text(bool on) { return on ? "ENABLED" : "DISABLED"; }

IbkrConnection::Options connection_options(const IbkrAdapterOptions& options) {
    return {options.local_port, options.processes, options.search_paths, options.timings, options.stop,
            options.window_activation};
}

}  // namespace

nlohmann::ordered_json IbkrHealth::to_json() const {
    return {{"connected", connected}, {"broker", broker}, {"mode", mode},
            {"version", version},     {"account", account}, {"host", host},
            {"port", port},           {"emergency_client", emergency_client}};
}

IBKRAdapter::IBKRAdapter(const nlohmann::json& config, IbkrAdapterOptions options)
    : model::BrokerAdapter("IBKRAdapter", config),
      log_(platform::get_logger("ibkr_adapter")),
      board_(std::make_shared<SettlementBoard>()),
      connection_(config, connection_options(options)),
      clients_(connection_.config().client_id, connection_.config().use_dedicated_clients,
               connection_.config().use_emergency_client),
      account_(connection_, clients_),
      orders_(connection_, clients_, account_, *board_),
      prices_(connection_),
      order_management_(connection_, clients_),
      emergency_(connection_, clients_, orders_),
      fates_(connection_, clients_, *board_) {
    const IbkrConfig& cfg = connection_.config();
    const std::weak_ptr<SettlementBoard> board = board_;
    const auto observer = [board](const tws::SessionState& state) {
        if (auto b = board.lock()) b->observe(state);
    };
    clients_.set_order_observer(observer);
    connection_.main().set_order_observer(observer);
    // Known now when the port is one of the platform's four or the account is configured;
    // otherwise the base state (PAPER) stands until connect learns the account.
    set_trading_mode(trading_mode_for(port(), account_id()).value_or(get_trading_mode()));
    log_->info("IBKR Adapter v2.15 initialized: {}:{}", host(), port());
    log_->info("   Account: {}", account_id());
    log_->info("   Mode: {}", model::to_text(get_trading_mode()));
    log_->info("   Emergency client: {}", enabled_text(cfg.use_emergency_client));
    log_->info("   Specialized clients: {}", enabled_text(cfg.use_dedicated_clients));
}

IBKRAdapter::~IBKRAdapter() {
    clients_.stop_quietly();
    try {
        connection_.close_quietly();
    } catch (...) {
    }
}

// ---- connection

void IBKRAdapter::decide_trading_mode() {
    // An account TWS did not name on another port is treated as live money.
    set_trading_mode(trading_mode_for(port(), account_id()).value_or(model::TradingMode::LIVE));
}

bool IBKRAdapter::connect() {
    try {
        if (!connection_.open()) return false;
        set_connected(true);
        decide_trading_mode();
        log_->info(" Conectado a IBKR - Cuenta: {}", account_id());
        log_->info("   Modo: {}", model::to_text(get_trading_mode()));
        connect_tail();
        return true;
    } catch (const std::exception& e) {
        log_->error(" Error de conexion: {}", e.what());
        throw model::BrokerConnectionError(fmt::format("No se pudo conectar a IBKR: {}", e.what()));
    }
}

void IBKRAdapter::connect_tail() {
    const std::string host = this->host();
    const int port = this->port();
    clients_.setup_emergency_client(host, port, account_id(), connection_.local_port(port));
    clients_.start_dedicated_clients(host, connection_.local_port(port), connection_.stop());
    // The account-summary and position events of the main connection only mark the time of
    // the last update; the caches are what the refresh below fills.
    account_.refresh_cache();
}

bool IBKRAdapter::disconnect() {
    try {
        clients_.close_all();
        if (connection_.close_main()) set_connected(false);
        return true;
    } catch (const std::exception& e) {
        log_->error("Error desconectando: {}", e.what());
        return false;
    }
}

bool IBKRAdapter::is_connected() const { return connection_.is_connected(); }

bool IBKRAdapter::validate_connection() {
    try {
        if (connection_.main_is_up()) return true;
        log_->warn("Conexion perdida, intentando reconectar...");
        return connect();
    } catch (...) {
        return false;
    }
}

platform::WallTime IBKRAdapter::get_broker_time() { return connection_.broker_time(); }

IbkrHealth IBKRAdapter::get_health_status() const {
    IbkrHealth h;
    h.connected = is_connected();
    h.mode = std::string(model::to_text(get_trading_mode()));
    h.account = account_id();
    h.host = host();
    h.port = port();
    h.emergency_client = get_emergency_client_status().to_json();
    return h;
}

// ---- platform

bool IBKRAdapter::is_broker_running() const { return connection_.is_broker_running(); }

bool IBKRAdapter::is_port_available() const { return connection_.is_port_available(); }

std::optional<std::filesystem::path> IBKRAdapter::find_gateway_executable() const {
    return connection_.find_gateway_executable();
}

bool IBKRAdapter::start_broker_platform(bool skip_port_check) {
    return connection_.start_broker_platform(skip_port_check);
}

// ---- orders, positions, account

model::OrderValidation IBKRAdapter::validate_order(const model::TradeSignal& signal) {
    return orders_.validate_order(signal);
}

model::TradeExecution IBKRAdapter::execute_trade(const model::TradeSignal& signal) {
    return orders_.execute_trade(signal);
}

model::OrderResult IBKRAdapter::place_order(const std::string& symbol, const std::string& action, double quantity,
                                            const std::string& order_type, std::optional<double> limit_price,
                                            const model::PlaceOrderExtras& extras) {
    return orders_.place_order(symbol, action, quantity, order_type, limit_price, extras);
}

model::TradeExecution IBKRAdapter::close_position(const std::string& symbol, std::optional<double> quantity) {
    return orders_.close_position(symbol, quantity);
}

std::optional<std::vector<model::Position>> IBKRAdapter::get_positions() { return account_.get_positions(); }

std::optional<model::AccountInfo> IBKRAdapter::get_account_info() { return account_.get_account_info(); }

model::DailyPnl IBKRAdapter::get_daily_realized_pnl() { return account_.get_daily_realized_pnl(); }

// ---- orders with a broker-side reference

model::TradeExecution IBKRAdapter::execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref) {
    return orders_.execute_trade_ref(signal, broker_ref);
}

model::OrderResult IBKRAdapter::place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                                const std::string& order_type, std::optional<double> limit_price,
                                                const model::PlaceOrderExtras& extras, const std::string& broker_ref) {
    return orders_.place_order_ref(symbol, action, quantity, order_type, limit_price, extras, broker_ref);
}

model::TradeExecution IBKRAdapter::close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                                      const std::string& broker_ref) {
    return orders_.close_position_ref(symbol, quantity, broker_ref);
}

model::TradeExecution IBKRAdapter::close_position_partial_ref(const std::string& symbol, double fraction,
                                                              const std::string& broker_ref) {
    return orders_.close_position_partial_ref(symbol, fraction, broker_ref);
}

std::optional<model::BrokerOrderFate> IBKRAdapter::find_order(const std::string& broker_ref) {
    return fates_.find_order(broker_ref);
}

void IBKRAdapter::set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) {
    board_->set_listener(std::move(listener));
}

// ---- prices and history

std::optional<double> IBKRAdapter::get_current_price(const std::string& symbol) {
    return prices_.get_current_price(symbol);
}

nlohmann::ordered_json IBKRAdapter::get_market_data(const std::string& symbol) {
    return prices_.get_market_data(symbol);
}

std::optional<std::vector<model::Candle>> IBKRAdapter::get_historical_data(const std::string& symbol,
                                                                           const std::string& timeframe, int count) {
    return prices_.get_historical_data(symbol, timeframe, count);
}

bool IBKRAdapter::validate_symbol(const std::string& symbol) { return prices_.validate_symbol(symbol); }

std::string IBKRAdapter::format_symbol(const std::string& symbol) const { return prices_.format_symbol(symbol); }

// ---- order management

TrailingStopResult IBKRAdapter::set_trailing_stop(const std::string& symbol, double quantity, double trail_amount,
                                                  bool is_long) {
    return order_management_.place_trailing(symbol, quantity, trail_amount, is_long, "GTC", true);
}

TrailingStopResult IBKRAdapter::set_trailing_stop_v2(const std::string& symbol, double quantity, double trail_amount,
                                                     bool is_long, const std::string& tif) {
    return order_management_.place_trailing(symbol, quantity, trail_amount, is_long, tif, false);
}

bool IBKRAdapter::update_trailing_stop(const std::string& symbol, double stop_price, std::optional<double> trailing_pct) {
    return order_management_.update_trailing_stop(symbol, stop_price, trailing_pct);
}

model::TradeExecution IBKRAdapter::place_bracket_order(const std::string& symbol, model::OrderAction action,
                                                       double quantity, std::optional<double> entry_price,
                                                       std::optional<double> stop_loss,
                                                       std::optional<double> take_profit) {
    return order_management_.place_bracket_order(symbol, action, quantity, entry_price, stop_loss, take_profit);
}

int IBKRAdapter::cancel_orders_for_symbol(const std::string& symbol,
                                          const std::optional<std::vector<std::string>>& order_types) {
    return order_management_.cancel_orders_for_symbol(symbol, order_types);
}

int IBKRAdapter::cancel_all_orders() { return order_management_.cancel_all_orders(); }

bool IBKRAdapter::cancel_order(const std::string& order_id) { return order_management_.cancel_order(order_id); }

model::OrderStatus IBKRAdapter::get_order_status(const std::string& order_id) {
    return order_management_.get_order_status(order_id);
}

std::vector<nlohmann::ordered_json> IBKRAdapter::get_open_orders() { return order_management_.get_open_orders(); }

// ---- emergency

model::EmergencyLiquidationResult IBKRAdapter::emergency_liquidate_all() { return emergency_.emergency_liquidate_all(); }

bool IBKRAdapter::emergency_close_symbol(const std::string& symbol, std::optional<double> quantity) {
    return emergency_.emergency_close_symbol(symbol, quantity);
}

EmergencyClientStatus IBKRAdapter::get_emergency_client_status() const { return emergency_.get_emergency_client_status(); }

// ---- identity

std::string IBKRAdapter::account_id() const { return connection_.account_id(); }

std::string IBKRAdapter::host() const { return connection_.host(); }

int IBKRAdapter::port() const { return connection_.port(); }

nlohmann::json IBKRAdapter::effective_config() const { return connection_.effective_config(); }

int IBKRAdapter::main_client_id() const { return connection_.main().client_id(); }

std::shared_ptr<DedicatedClient> IBKRAdapter::dedicated_client(ClientType role) const {
    return clients_.dedicated_client(role);
}

CacheSnapshot IBKRAdapter::cache_snapshot() const { return account_.cache_snapshot(); }

std::optional<platform::WallTime> IBKRAdapter::last_cache_update() const { return account_.last_cache_update(); }

}  // namespace tandrel::brokers::ibkr
