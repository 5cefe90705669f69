#include "test_broker.h"

#include <cmath>
#include <stdexcept>

#include "model/fractional_sizing.h"

namespace tandrel::signals::test {

using model::OrderResult;
using model::Position;
using model::TradeExecution;

namespace {
TradeExecution rejected(std::string message) {
    TradeExecution e;
    e.success = false;
    e.status = model::OrderStatus::REJECTED;
    e.message = std::move(message);
    return e;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TestBroker

TestBroker::TestBroker(std::string type_name) : BrokerAdapter(std::move(type_name), nlohmann::json::object()) {
    set_connected(true);
    model::AccountInfo a;
    a.balance = 10000.0;
    a.equity = 10000.0;
    a.buying_power = 10000.0;
    account_ = a;
}

void TestBroker::set_connected_state(bool connected) { set_connected(connected); }

void TestBroker::set_account(std::optional<model::AccountInfo> account) {
    std::lock_guard lock(mutex_);
    account_ = account;
}

void TestBroker::set_balance(double balance, double buying_power) {
    model::AccountInfo a;
    a.balance = balance;
    a.equity = balance;
    a.buying_power = buying_power;
    set_account(a);
}

void TestBroker::set_quote(const std::string& symbol, std::optional<double> price) {
    std::lock_guard lock(mutex_);
    quotes_[symbol] = price;
}

void TestBroker::set_fill_price(const std::string& symbol, double price) {
    std::lock_guard lock(mutex_);
    fill_prices_[symbol] = price;
}

void TestBroker::set_position(const std::string& symbol, double quantity, double entry_price, double current_price) {
    std::lock_guard lock(mutex_);
    for (auto it = positions_.begin(); it != positions_.end(); ++it) {
        if (it->symbol == symbol) {
            positions_.erase(it);
            break;
        }
    }
    if (quantity == 0.0) return;
    Position p;
    p.symbol = symbol;
    p.quantity = quantity;
    p.entry_price = entry_price;
    p.current_price = current_price;
    positions_.push_back(p);
}

void TestBroker::clear_positions() {
    std::lock_guard lock(mutex_);
    positions_.clear();
}

void TestBroker::set_positions_unreadable(bool unreadable) {
    std::lock_guard lock(mutex_);
    positions_unreadable_ = unreadable;
}

void TestBroker::set_throwing(const std::string& operation, std::string message) {
    std::lock_guard lock(mutex_);
    if (message.empty()) {
        throwing_.erase(operation);
    } else {
        throwing_[operation] = std::move(message);
    }
}

void TestBroker::reject_orders(std::string error, int count) {
    std::lock_guard lock(mutex_);
    order_error_ = std::move(error);
    orders_to_reject_ = count;
}

void TestBroker::reject_closes(std::string message, int count) {
    std::lock_guard lock(mutex_);
    close_error_ = std::move(message);
    closes_to_reject_ = count;
}

void TestBroker::set_order_result_hook(std::function<std::optional<OrderResult>(const OrderCall&)> hook) {
    std::lock_guard lock(mutex_);
    order_hook_ = std::move(hook);
}

void TestBroker::set_daily_pnl(double pnl) {
    std::lock_guard lock(mutex_);
    daily_pnl_ = pnl;
}

void TestBroker::set_bare_close_results(bool bare) {
    std::lock_guard lock(mutex_);
    bare_close_results_ = bare;
}

std::vector<OrderCall> TestBroker::orders() const {
    std::lock_guard lock(mutex_);
    return orders_;
}

std::vector<CloseCall> TestBroker::closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

int TestBroker::price_queries() const {
    std::lock_guard lock(mutex_);
    return price_queries_;
}

std::vector<Position> TestBroker::positions_snapshot() const {
    std::lock_guard lock(mutex_);
    return positions_;
}

void TestBroker::clear_calls() {
    std::lock_guard lock(mutex_);
    orders_.clear();
    closes_.clear();
    price_queries_ = 0;
}

void TestBroker::maybe_throw(const std::string& operation) const {
    const auto it = throwing_.find(operation);
    if (it != throwing_.end()) throw model::BrokerExecutionError(it->second);
}

double TestBroker::fill_price_for(const std::string& symbol, std::optional<double> hint) const {
    if (auto it = fill_prices_.find(symbol); it != fill_prices_.end()) return it->second;
    if (auto it = quotes_.find(symbol); it != quotes_.end() && it->second && *it->second > 0) return *it->second;
    if (hint && *hint > 0) return *hint;
    for (const Position& p : positions_) {
        if (p.symbol == symbol && p.current_price > 0) return p.current_price;
    }
    return 100.0;
}

void TestBroker::apply_fill(const std::string& symbol, double signed_quantity, double price) {
    for (auto it = positions_.begin(); it != positions_.end(); ++it) {
        if (it->symbol != symbol) continue;
        const double before = it->quantity;
        const double after = before + signed_quantity;
        if (std::fabs(after) < 1e-12) {
            positions_.erase(it);
            return;
        }
        if ((before > 0) == (signed_quantity > 0)) {
            it->entry_price = (it->entry_price * std::fabs(before) + price * std::fabs(signed_quantity)) / std::fabs(after);
        } else if ((before > 0) != (after > 0)) {
            it->entry_price = price;  // crossed through zero
        }
        it->quantity = after;
        it->current_price = price;
        return;
    }
    Position p;
    p.symbol = symbol;
    p.quantity = signed_quantity;
    p.entry_price = price;
    p.current_price = price;
    positions_.push_back(p);
}

bool TestBroker::connect() {
    set_connected(true);
    return true;
}

bool TestBroker::disconnect() {
    set_connected(false);
    return true;
}

TradeExecution TestBroker::execute_trade(const model::TradeSignal& signal) {
    const OrderResult r = place_order(signal.symbol, std::string(model::to_text(signal.action)), signal.quantity,
                                      std::string(model::to_text(signal.order_type)), signal.limit_price,
                                      model::PlaceOrderExtras{0.0, signal.reference_price, std::nullopt});
    TradeExecution e;
    e.success = r.succeeded();
    e.fill_price = r.fill_price.as_optional();
    e.filled_quantity = r.filled_quantity.value_or(0.0);
    e.status = e.success ? model::OrderStatus::FILLED : model::OrderStatus::REJECTED;
    e.message = r.message.value_or(r.error.value_or(""));
    e.order_id = r.order_id.as_optional();
    return e;
}

std::optional<std::vector<Position>> TestBroker::get_positions() {
    std::lock_guard lock(mutex_);
    maybe_throw("get_positions");
    if (positions_unreadable_) return std::nullopt;
    return positions_;
}

std::optional<model::AccountInfo> TestBroker::get_account_info() {
    std::lock_guard lock(mutex_);
    maybe_throw("get_account_info");
    return account_;
}

void TestBroker::set_close_fill_share(double share) {
    std::lock_guard lock(mutex_);
    close_fill_share_ = share;
}

TradeExecution TestBroker::close_position(const std::string& symbol, std::optional<double> quantity) {
    std::lock_guard lock(mutex_);
    closes_.push_back({symbol, quantity});
    maybe_throw("close_position");
    if (closes_to_reject_ != 0) {
        if (closes_to_reject_ > 0) --closes_to_reject_;
        return rejected(close_error_);
    }
    for (const Position& p : positions_) {
        if (p.symbol != symbol) continue;
        const double size = std::fabs(p.quantity);
        const double asked = quantity ? std::min(std::fabs(*quantity), size) : size;
        const double closing = close_fill_share_ < 1.0 ? std::floor(asked * close_fill_share_) : asked;
        const double price = fill_price_for(symbol, std::nullopt);
        apply_fill(symbol, p.quantity > 0 ? -closing : closing, price);
        TradeExecution e;
        e.success = true;
        e.status = closing < asked ? model::OrderStatus::PARTIALLY_FILLED : model::OrderStatus::FILLED;
        e.message = "closed";
        e.order_id = "C" + std::to_string(next_order_id_++);
        if (!bare_close_results_) {
            e.fill_price = price;
            e.filled_quantity = closing;
        }
        return e;
    }
    return rejected("No position in " + symbol);
}

bool TestBroker::cancel_order(const std::string&) { return false; }

model::OrderStatus TestBroker::get_order_status(const std::string&) { return model::OrderStatus::FILLED; }

std::optional<double> TestBroker::get_current_price(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    ++price_queries_;
    maybe_throw("get_current_price");
    const auto it = quotes_.find(symbol);
    if (it == quotes_.end()) return std::nullopt;
    return it->second;
}

OrderResult TestBroker::place_order(const std::string& symbol, const std::string& action, double quantity,
                                    const std::string& order_type, std::optional<double> limit_price,
                                    const model::PlaceOrderExtras& extras) {
    std::lock_guard lock(mutex_);
    const OrderCall call{symbol, action, quantity, order_type, limit_price, extras};
    orders_.push_back(call);
    maybe_throw("place_order");
    if (order_hook_) {
        if (auto r = order_hook_(call)) return *r;
    }
    OrderResult r;
    if (orders_to_reject_ != 0) {
        if (orders_to_reject_ > 0) --orders_to_reject_;
        r.success = false;
        r.fill_price = std::nullopt;
        r.filled_quantity = 0.0;
        r.message = order_error_;
        r.error = order_error_;
        r.status = std::string("REJECTED");
        return r;
    }
    const bool is_limit = order_type == "LIMIT" && limit_price;
    const double price = is_limit ? *limit_price : fill_price_for(symbol, extras.current_price);
    if (!is_limit) apply_fill(symbol, action == "BUY" ? quantity : -quantity, price);
    r.success = true;
    r.fill_price = price;
    r.filled_quantity = quantity;
    r.message = is_limit ? "SUBMITTED" : "FILLED";
    r.error = std::nullopt;
    r.commission = 0.0;
    r.order_id = "T" + std::to_string(next_order_id_++);
    r.status = std::string(is_limit ? "SUBMITTED" : "FILLED");
    return r;
}

model::DailyPnl TestBroker::get_daily_realized_pnl() {
    std::lock_guard lock(mutex_);
    maybe_throw("get_daily_realized_pnl");
    return daily_pnl_;
}

TestIbkrBroker::TestIbkrBroker(std::string account_id)
    : TestBroker("IBKRAdapter"), account_id_(std::move(account_id)) {}

std::string TestIbkrBroker::account_id() const { return account_id_; }

TestMt5Broker::TestMt5Broker(std::optional<std::int64_t> login, std::string server)
    : TestBroker("MT5Adapter"), login_(login), server_(std::move(server)) {}

std::optional<std::int64_t> TestMt5Broker::login() const { return login_; }
std::string TestMt5Broker::server() const { return server_; }

// ---------------------------------------------------------------------------------------------
// TestMultiBroker

TestMultiBroker::TestMultiBroker()
    : BrokerAdapter("MultiBrokerManager", nlohmann::json::object()),
      ibkr(std::make_shared<TestIbkrBroker>()),
      mt5(std::make_shared<TestMt5Broker>()) {
    set_connected(true);
}

std::vector<std::pair<std::string, std::shared_ptr<TestBroker>>> TestMultiBroker::subs() const {
    return {{"ibkr", ibkr}, {"mt5", mt5}};
}

void TestMultiBroker::veto(const std::string& broker, double broker_price) {
    std::lock_guard lock(mutex_);
    vetoes_[broker] = broker_price;
}

void TestMultiBroker::set_order_result_hook(std::function<std::optional<OrderResult>(const OrderCall&)> hook) {
    std::lock_guard lock(mutex_);
    order_hook_ = std::move(hook);
}

std::vector<OrderCall> TestMultiBroker::orders() const {
    std::lock_guard lock(mutex_);
    return orders_;
}

std::vector<std::pair<std::string, double>> TestMultiBroker::partial_closes() const {
    std::lock_guard lock(mutex_);
    return partial_closes_;
}

std::vector<std::optional<model::LocalPositions>> TestMultiBroker::positions_by_broker_calls() const {
    std::lock_guard lock(mutex_);
    return by_broker_calls_;
}

bool TestMultiBroker::connect() { return true; }
bool TestMultiBroker::disconnect() { return true; }

bool TestMultiBroker::is_connected() const { return ibkr->is_connected() || mt5->is_connected(); }

TradeExecution TestMultiBroker::execute_trade(const model::TradeSignal& signal) {
    const OrderResult r = place_order(signal.symbol, std::string(model::to_text(signal.action)), signal.quantity);
    TradeExecution e;
    e.success = r.succeeded();
    e.fill_price = r.fill_price.as_optional();
    e.filled_quantity = r.filled_quantity.value_or(0.0);
    e.message = r.message.value_or("");
    return e;
}

std::optional<std::vector<Position>> TestMultiBroker::get_positions() {
    std::vector<Position> all;
    bool missed = false;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        std::optional<std::vector<Position>> mine;
        try {
            mine = sub->get_positions();
        } catch (...) {
        }
        if (!mine) {
            missed = true;
            continue;
        }
        for (Position p : *mine) {
            p.broker = name;
            all.push_back(p);
        }
    }
    std::lock_guard lock(mutex_);
    last_positions_error_ = missed;
    return all;
}

std::optional<model::AccountInfo> TestMultiBroker::get_account_info() {
    model::AccountInfo total;
    bool any = false;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        if (auto a = sub->get_account_info()) {
            any = true;
            total.balance += a->balance;
            total.equity += a->equity;
            total.buying_power += a->buying_power;
        }
    }
    if (!any) return std::nullopt;
    return total;
}

namespace {
TradeExecution combine(const std::vector<std::pair<std::string, TradeExecution>>& executions,
                       std::vector<model::BrokerFill>* fills) {
    TradeExecution out;
    double qty = 0.0;
    double weighted = 0.0;
    for (const auto& [name, e] : executions) {
        if (fills) fills->push_back({name, e.fill_price, e.filled_quantity, e.success, e.failure, e.message});
        if (!e.success) {
            out.failure = model::graver_failure(out.failure, e.failure);
            continue;
        }
        out.success = true;
        out.success_brokers.push_back(name);
        qty += e.filled_quantity;
        if (e.fill_price) weighted += *e.fill_price * e.filled_quantity;
    }
    out.filled_quantity = qty;
    if (qty > 0) out.fill_price = weighted / qty;
    if (out.success) out.failure = model::OrderFailure::none;
    out.status = out.success ? model::OrderStatus::FILLED : model::OrderStatus::REJECTED;
    out.message = out.success ? "OK" : "FAIL en todos";
    return out;
}
}  // namespace

TradeExecution TestMultiBroker::close_position(const std::string& symbol, std::optional<double> quantity) {
    std::vector<std::pair<std::string, TradeExecution>> executions;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        const auto positions = sub->get_positions();
        if (!positions) continue;
        bool holds = false;
        for (const Position& p : *positions) holds = holds || p.symbol == symbol;
        if (holds) executions.emplace_back(name, sub->close_position(symbol, quantity));
    }
    if (executions.empty()) return rejected("No se encontro posicion " + symbol + " en ningun broker");
    return combine(executions, nullptr);
}

TradeExecution TestMultiBroker::close_position_partial(const std::string& symbol, double fraction) {
    {
        std::lock_guard lock(mutex_);
        partial_closes_.emplace_back(symbol, fraction);
    }
    std::vector<std::pair<std::string, TradeExecution>> executions;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        const auto positions = sub->get_positions();
        if (!positions) continue;
        for (const Position& p : *positions) {
            if (p.symbol != symbol || p.quantity == 0) continue;
            const double size = std::fabs(p.quantity);
            const double q = std::min(std::max(1.0, std::nearbyint(size * fraction)), std::trunc(size));
            executions.emplace_back(name, sub->close_position(symbol, q));
            break;
        }
    }
    if (executions.empty()) return rejected("No se encontro posicion " + symbol + " en ningun broker (parcial)");
    return combine(executions, nullptr);
}

bool TestMultiBroker::cancel_order(const std::string&) { return false; }
model::OrderStatus TestMultiBroker::get_order_status(const std::string&) { return model::OrderStatus::FILLED; }

std::optional<double> TestMultiBroker::get_current_price(const std::string& symbol) {
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        if (auto p = sub->get_current_price(symbol); p && *p > 0) return p;
    }
    return std::nullopt;
}

OrderResult TestMultiBroker::place_order(const std::string& symbol, const std::string& action, double quantity,
                                         const std::string& order_type, std::optional<double> limit_price,
                                         const model::PlaceOrderExtras& extras) {
    const OrderCall call{symbol, action, quantity, order_type, limit_price, extras};
    std::map<std::string, double> vetoes;
    {
        std::lock_guard lock(mutex_);
        orders_.push_back(call);
        if (order_hook_) {
            if (auto r = order_hook_(call)) return *r;
        }
        vetoes = vetoes_;
    }
    const bool independent = extras.capital_pct > 0 && extras.current_price && *extras.current_price > 0;
    std::vector<model::BrokerVeto> vetoed;
    std::vector<std::pair<std::string, std::shared_ptr<TestBroker>>> targets;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        if (auto v = vetoes.find(name); v != vetoes.end() && extras.reference_price && *extras.reference_price > 0) {
            const double ref = *extras.reference_price;
            vetoed.push_back({name, symbol, v->second, ref, std::fabs(v->second - ref) / ref});
            continue;
        }
        targets.emplace_back(name, sub);
    }
    double total_balance = 0.0;
    std::map<std::string, double> balances;
    for (const auto& [name, sub] : targets) {
        const auto a = sub->get_account_info();
        balances[name] = a ? a->balance : 0.0;
        total_balance += balances[name];
    }
    std::vector<std::pair<std::string, TradeExecution>> executions;
    double remainder = quantity;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& [name, sub] = targets[i];
        double q = 0.0;
        if (independent) {
            q = model::calculate_desired_quantity(balances[name] * extras.capital_pct, *extras.current_price,
                                                  model::is_fractional_mode(balances[name]))
                    .value;
        } else if (i + 1 == targets.size()) {
            q = remainder;
        } else {
            q = total_balance > 0 ? std::trunc(quantity * balances[name] / total_balance) : 0.0;
            remainder -= q;
        }
        if (q <= 0) continue;
        const OrderResult r = place_on_broker(name, *sub, symbol, action, q, order_type, limit_price, extras);
        TradeExecution e;
        e.success = r.succeeded();
        e.fill_price = r.fill_price.as_optional();
        e.filled_quantity = r.filled_quantity.value_or(0.0);
        e.failure = r.failure;
        e.message = r.error.has_value() ? r.error.value() : r.message.value_or("");
        executions.emplace_back(name, e);
    }
    std::vector<model::BrokerFill> fills;
    const TradeExecution combined = executions.empty() ? rejected("No hay ejecuciones") : combine(executions, &fills);
    OrderResult r;
    r.success = combined.success;
    r.fill_price = combined.fill_price;
    r.filled_quantity = combined.filled_quantity;
    r.fills_by_broker = fills;
    r.vetoed_brokers = vetoed;
    r.order_id = std::string("MULTI");
    r.message = combined.message;
    r.status = std::string(combined.success ? "FILLED" : "REJECTED");
    r.brokers_executed = combined.success_brokers;
    r.failure = combined.failure;
    return r;
}

OrderResult TestMultiBroker::place_on_broker(const std::string&, TestBroker& sub, const std::string& symbol,
                                             const std::string& action, double quantity, const std::string& order_type,
                                             std::optional<double> limit_price, const model::PlaceOrderExtras& extras) {
    return sub.place_order(symbol, action, quantity, order_type, limit_price, extras);
}

model::DailyPnl TestMultiBroker::get_daily_realized_pnl() {
    model::PnlByBroker pnl;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        const double v = std::get<double>(sub->get_daily_realized_pnl());
        pnl.brokers.emplace_back(name, v);
        pnl.total += v;
    }
    pnl.total = std::round(pnl.total * 100.0) / 100.0;
    return pnl;
}

model::BalancesWithCurrency TestMultiBroker::get_account_info_with_currency() {
    model::BalancesWithCurrency out;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) continue;
        const auto a = sub->get_account_info();
        if (!a) continue;
        model::BrokerBalance b;
        b.broker = name;
        b.balance = a->balance;
        b.equity = a->equity;
        b.balance_usd = a->balance;
        b.buying_power = a->buying_power;
        out.brokers.push_back(b);
        out.combined_usd += a->balance;
    }
    return out;
}

model::PositionsOfBrokers TestMultiBroker::get_positions_by_broker(const model::LocalPositions& local_positions) {
    model::PositionsOfBrokers out;
    bool missed = false;
    for (const auto& [name, sub] : subs()) {
        if (!sub->is_connected()) {
            out.emplace_back(name, std::nullopt);
            missed = true;
            continue;
        }
        auto positions = sub->get_positions();
        if (!positions) missed = true;
        out.emplace_back(name, positions);
    }
    std::lock_guard lock(mutex_);
    by_broker_calls_.push_back(local_positions);
    last_positions_error_ = missed;
    return out;
}

model::TradingModesByBroker TestMultiBroker::get_broker_trading_modes() {
    model::TradingModesByBroker out;
    for (const auto& [name, sub] : subs()) {
        if (sub->is_connected()) out.emplace_back(name, sub->get_trading_mode());
    }
    return out;
}

model::BrokerTable TestMultiBroker::brokers() const {
    model::BrokerTable out;
    for (const auto& [name, sub] : subs()) {
        if (sub->is_connected()) out.emplace_back(name, sub);
    }
    return out;
}

std::vector<std::string> TestMultiBroker::get_connected_brokers() {
    std::vector<std::string> out;
    for (const auto& [name, sub] : subs()) {
        if (sub->is_connected()) out.push_back(name);
    }
    return out;
}

bool TestMultiBroker::last_positions_error() const {
    std::lock_guard lock(mutex_);
    return last_positions_error_;
}

}  // namespace tandrel::signals::test
