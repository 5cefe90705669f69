/*
 * Assembles the parts that talk to the terminal and presents them as one model::BrokerAdapter.
 * Calls are mostly forwarded: the parts share one Mt5Connection, and several also share the symbol
 * resolver or the account reader. The adapter itself mirrors the connection's state into the base
 * class after connect and disconnect, picks a single position out of the list, and passes settled
 * orders to a listener. Settlements arrive by two routes, the hook on the orders part and
 * find_order, and both end in notify_settled.
 */
#include "brokers/mt5/mt5_adapter.h"

#include "model/config_file.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

namespace {

// Moves the terminal, paths, launcher and console out of the options, which hold them no longer
// afterwards. config_file, http and exchange_rate_url are left alone, since other constructor
// initialisers still read them.
ConnectionEnvironment environment_of(Mt5AdapterOptions& options) {
    ConnectionEnvironment env;
    env.terminal = std::move(options.terminal);
    env.clock = options.clock;
    env.terminal_paths = std::move(options.terminal_paths);
    env.open_terminal = std::move(options.open_terminal);
    env.console = std::move(options.console);
    env.stop = options.stop;
    return env;
}

// A client supplied in the options wins; otherwise a new one is made, so the rates part doesn't
// run without the web service merely because none was given.
std::shared_ptr<platform::HttpClient> http_of(Mt5AdapterOptions& options) {
    if (options.http) return options.http;
    return std::shared_ptr<platform::HttpClient>(platform::make_http_client());
}

}  // namespace

nlohmann::ordered_json Mt5Health::to_json() const {
    nlohmann::ordered_json j{{"connected", connected}, {"broker", broker}, {"mode", mode}, {"version", version}};
    // An unknown account is written as null, so the key is there in either case. ordered_json
    // keeps the keys in the order they are added here.
    j["account"] = account ? nlohmann::ordered_json(*account) : nlohmann::ordered_json(nullptr);
    j["server"] = server;
    j["balance"] = balance;
    j["equity"] = equity;
    return j;
}

// The parts hold references to one another, so order matters: members are initialised in the order
// the class declares them, whatever the order here, and each must be declared after those it
// dereferences. Options come by value, so moving out of them doesn't touch the caller's own
// object.
MT5Adapter::MT5Adapter(const nlohmann::json& config, Mt5AdapterOptions options)
    : model::BrokerAdapter("MT5Adapter", config),
      log_(platform::get_logger("mt5")),
      connection_(std::make_unique<Mt5Connection>(Mt5Config::from_json(config), environment_of(options))),
      caches_(options.config_file ? *options.config_file : model::config_file_path()),
      symbols_(std::make_unique<SymbolResolver>(*connection_, caches_)),
      rates_(std::make_unique<ExchangeRates>(*connection_, http_of(options), options.exchange_rate_url)),
      account_(std::make_unique<AccountReader>(*connection_, *symbols_, *rates_)),
      fates_(std::make_unique<Mt5OrderFates>(*connection_)),
      orders_(std::make_unique<Mt5Orders>(*connection_, *symbols_, *account_, *fates_)),
      prices_(std::make_unique<Mt5Prices>(*connection_, *symbols_)),
      order_management_(std::make_unique<Mt5OrderManagement>(*connection_, *symbols_, *account_, *prices_)),
      emergency_(std::make_unique<Mt5Emergency>(*connection_, *symbols_, *orders_)) {
    // Set only now that symbols_ exists, and before a caller can reach connect(). The hook
    // captures this, so the adapter must stay at its address while the connection can call it.
    connection_->set_on_attached([this] { symbols_->discover_suffix_once(); });
    // Lets the orders part report a settlement without knowing the listener. The listener is
    // looked up at each call, so one set or replaced later still gets the fates that follow.
    orders_->set_settled_hook([this](const model::BrokerOrderFate& fate) { notify_settled(fate); });
    log_->info("[MT5] Adapter v2.3 inicializado");
    log_->info("[MT5] Server: {}", connection_->server());
    log_->info("[MT5] Broker detectado: {}", connection_->broker_name());
    log_->info("[MT5] Magic Number: {}", connection_->magic_number());
}

MT5Adapter::~MT5Adapter() = default;

// ---- connection

bool MT5Adapter::connect() {
    const bool ok = connection_->connect();
    // The base class is updated whether or not the attempt succeeded, from the connection's own
    // flag and not from ok, so a failed attempt doesn't leave an earlier state behind.
    set_connected(connection_->connected_flag());
    set_trading_mode(connection_->trading_mode());
    return ok;
}

bool MT5Adapter::disconnect() {
    const bool ok = connection_->disconnect();
    // The flag is again read back from the connection; the base class keeps its last trading mode.
    set_connected(connection_->connected_flag());
    return ok;
}

// Asks the connection each time instead of using the flag stored in the base class.
bool MT5Adapter::is_connected() const { return connection_->is_connected(); }

model::TradingMode MT5Adapter::get_trading_mode() const { return connection_->trading_mode(); }

Mt5Health MT5Adapter::get_health_status() {
    Mt5Health h;
    h.connected = is_connected();
    h.broker = get_broker_name();
    h.mode = std::string(model::to_text(get_trading_mode()));
    h.account = connection_->login();
    h.server = connection_->server();
    // Balance and equity are asked for only when connected, because account_info throws otherwise.
    // When it returns, the optional holds a value, so it is dereferenced without a test. Without a
    // connection both keep the defaults of Mt5Health.
    if (h.connected) {
        const auto info = get_account_info();
        h.balance = info->balance;
        h.equity = info->equity;
    }
    return h;
}

// Adds the platform to the detected broker, while broker_key() gives the broker's name alone.
std::string MT5Adapter::get_broker_name() const { return "MetaTrader 5 (" + connection_->broker_name() + ")"; }

// ---- identity

std::optional<std::int64_t> MT5Adapter::login() const { return connection_->login(); }
std::string MT5Adapter::server() const { return connection_->server(); }
std::string MT5Adapter::broker_key() const { return connection_->broker_name(); }
long long MT5Adapter::magic_number() const { return connection_->magic_number(); }

// ---- symbols

std::string MT5Adapter::translate_symbol(const std::string& symbol) const { return symbols_->translate(symbol); }
std::string MT5Adapter::reverse_translate_symbol(const std::string& mt5_symbol) const {
    return symbols_->reverse(mt5_symbol);
}
std::optional<std::string> MT5Adapter::find_symbol_in_mt5(const std::string& symbol) { return symbols_->find(symbol); }
std::pair<bool, std::string> MT5Adapter::is_symbol_available(const std::string& symbol) {
    return symbols_->is_available(symbol);
}
std::optional<SymbolDetails> MT5Adapter::get_symbol_info(const std::string& symbol) {
    return symbols_->symbol_info(symbol);
}
std::vector<std::string> MT5Adapter::list_available_symbols(const std::optional<std::string>& filter_text) {
    return symbols_->list(filter_text);
}
std::optional<std::string> MT5Adapter::detected_suffix() const { return symbols_->detected_suffix(); }
std::optional<double> MT5Adapter::get_exchange_rate(const std::string& from_currency, const std::string& to_currency) {
    return rates_->rate(from_currency, to_currency);
}

// ---- account and positions

std::optional<model::AccountInfo> MT5Adapter::get_account_info() { return account_->account_info(); }
model::DailyPnl MT5Adapter::get_daily_realized_pnl() { return account_->daily_realized_pnl(); }
std::optional<std::vector<model::Position>> MT5Adapter::get_positions() { return account_->positions(); }

// No value has two meanings here: the tickets couldn't be read, or no position matches. A caller
// that must tell them apart needs get_positions(). Being disconnected still throws.
std::optional<model::Position> MT5Adapter::get_position(const std::string& symbol) {
    const auto positions = get_positions();
    if (!positions) return std::nullopt;
    const std::string wanted = platform::upper(symbol);
    for (const model::Position& p : *positions) {
        // Case is ignored on both sides. With a long and a short open in one ticker, the first
        // match is the one whose ticket the terminal listed first.
        if (platform::upper(p.symbol) == wanted) return p;
    }
    return std::nullopt;
}

// ---- orders

model::TradeExecution MT5Adapter::execute_trade(const model::TradeSignal& signal) {
    // The plain calls and the _ref calls share one implementation; an empty text stands for no
    // broker reference.
    return orders_->execute_trade(signal, "");
}
model::TradeExecution MT5Adapter::close_position(const std::string& symbol, std::optional<double> quantity) {
    return orders_->close_position(symbol, quantity, "");
}
model::OrderResult MT5Adapter::place_order(const std::string& symbol, const std::string& action, double quantity,
                                           const std::string& order_type, std::optional<double> limit_price,
                                           const model::PlaceOrderExtras&) {
    return orders_->place_order(symbol, action, quantity, order_type, limit_price, "");
}
model::TradeExecution MT5Adapter::execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref) {
    return orders_->execute_trade(signal, broker_ref);
}
// As in place_order, the extras parameter is unnamed and nothing from it reaches the orders part.
model::OrderResult MT5Adapter::place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                               const std::string& order_type, std::optional<double> limit_price,
                                               const model::PlaceOrderExtras&, const std::string& broker_ref) {
    return orders_->place_order(symbol, action, quantity, order_type, limit_price, broker_ref);
}
model::TradeExecution MT5Adapter::close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                                     const std::string& broker_ref) {
    return orders_->close_position(symbol, quantity, broker_ref);
}
model::TradeExecution MT5Adapter::close_position_partial_ref(const std::string& symbol, double fraction,
                                                             const std::string& broker_ref) {
    return orders_->close_position_partial(symbol, fraction, broker_ref);
}
std::optional<model::BrokerOrderFate> MT5Adapter::find_order(const std::string& broker_ref) {
    auto fate = fates_->find_order(broker_ref);
    // Only a fate that is neither working nor not_found is announced. Nothing here remembers past
    // announcements, so asking twice about a settled order notifies twice, and a listener must
    // accept a repeated fate.
    if (fate && fate->state != model::BrokerOrderState::working && fate->state != model::BrokerOrderState::not_found) {
        notify_settled(*fate);
    }
    return fate;
}

// Replaces the previous listener; a null pointer turns notifications off.
void MT5Adapter::set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

void MT5Adapter::notify_settled(const model::BrokerOrderFate& fate) {
    std::shared_ptr<model::OrderSettlementListener> listener;
    {
        // The lock covers only the copying of the pointer. The listener is called after its
        // release, so it may itself call set_settlement_listener without deadlock, and the copy
        // keeps it alive if another thread replaces it meanwhile.
        std::lock_guard lock(listener_mutex_);
        listener = listener_;
    }
    if (listener) listener->on_order_settled(fate);
}

// ---- pending orders and stops

std::vector<nlohmann::ordered_json> MT5Adapter::get_open_orders() { return order_management_->open_orders(); }
bool MT5Adapter::cancel_order(const std::string& order_id) { return order_management_->cancel_order(order_id); }
int MT5Adapter::cancel_all_orders() { return order_management_->cancel_all_orders(); }
model::OrderStatus MT5Adapter::get_order_status(const std::string& order_id) {
    return order_management_->order_status(order_id);
}
bool MT5Adapter::update_trailing_stop(const std::string& symbol, double stop_price, std::optional<double> trailing_pct) {
    return order_management_->update_trailing_stop(symbol, stop_price, trailing_pct);
}

// ---- prices

std::optional<double> MT5Adapter::get_current_price(const std::string& symbol) { return prices_->current_price(symbol); }
std::optional<std::pair<double, double>> MT5Adapter::get_bid_ask(const std::string& symbol) {
    return prices_->bid_ask(symbol);
}
std::optional<std::vector<model::Candle>> MT5Adapter::get_historical_data(const std::string& symbol,
                                                                         const std::string& timeframe, int count) {
    return prices_->historical_data(symbol, timeframe, count);
}
bool MT5Adapter::symbol_supports_fractional_volume(const std::string& symbol) {
    return prices_->symbol_supports_fractional_volume(symbol);
}
bool MT5Adapter::check_broker_supports_fractional(const std::vector<std::string>& sample_symbols) {
    return prices_->check_broker_supports_fractional(sample_symbols);
}

// ---- emergency

model::EmergencyLiquidationResult MT5Adapter::emergency_liquidate_all() { return emergency_->liquidate_all(); }

}  // namespace tandrel::brokers::mt5
