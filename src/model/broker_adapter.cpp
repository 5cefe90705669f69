#include "model/broker_adapter.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/pyformat.h"

namespace tandrel::model {

namespace {

std::string dollars(double amount) { return "$" + platform::pyfmt(amount, ".2f"); }

// A number of a keyed form, as a Python-written text would show it: an integer as is, a
// floating value in its shortest form with ".0" kept for whole values.
std::string keyed_number_text(const nlohmann::ordered_json& value) {
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 1e16 && std::floor(d) == d) return fmt::format("{:.1f}", d);
        return fmt::format("{}", d);
    }
    if (value.is_string()) return value.get<std::string>();
    return "0";
}

double keyed_amount(const nlohmann::ordered_json& position, const char* key) {
    if (!position.is_object()) return 0.0;
    auto it = position.find(key);
    if (it == position.end() || !it->is_number()) return 0.0;
    const double d = it->get<double>();
    return std::isfinite(d) ? d : 0.0;
}

bool has_price(const std::optional<double>& price) { return price.has_value() && *price != 0.0; }

}  // namespace

std::string broker_name_from_type(const std::string& type_name) {
    static constexpr std::string_view kWord = "Adapter";
    std::string name;
    name.reserve(type_name.size());
    for (std::size_t i = 0; i < type_name.size();) {
        if (type_name.compare(i, kWord.size(), kWord) == 0) {
            i += kWord.size();
        } else {
            name.push_back(type_name[i++]);
        }
    }
    return name;
}

std::string format_position_text(const nlohmann::ordered_json& position) {
    std::string symbol;
    std::string quantity = "0";
    if (position.is_object()) {
        if (auto it = position.find("symbol"); it != position.end() && it->is_string()) symbol = it->get<std::string>();
        if (auto it = position.find("quantity"); it != position.end()) quantity = keyed_number_text(*it);
    }
    const double entry_price = keyed_amount(position, "entry_price");
    const double pnl = keyed_amount(position, "unrealized_pnl");
    const double pnl_pct = keyed_amount(position, "pnl_percentage");
    const std::string sign = pnl >= 0 ? "+" : "";
    return symbol + ": " + quantity + " @ " + dollars(entry_price) + " | P&L: " + sign + dollars(pnl) + " (" + sign +
           platform::pyfmt(pnl_pct, ".2f") + "%)";
}

BrokerAdapter::BrokerAdapter(std::string type_name, nlohmann::json config)
    : type_name_(std::move(type_name)), config_(config.is_object() ? std::move(config) : nlohmann::json::object()) {}

BrokerAdapter::~BrokerAdapter() = default;

TradeExecution BrokerAdapter::place_bracket_order(const std::string& symbol, OrderAction action, double quantity,
                                                  std::optional<double> entry_price, std::optional<double> stop_loss,
                                                  std::optional<double> take_profit) {
    TradeSignal signal = create_market_order(symbol, action, quantity);
    if (has_price(entry_price)) {
        signal.order_type = OrderType::LIMIT;
        signal.limit_price = entry_price;
    }
    signal.stop_loss = stop_loss;
    signal.take_profit = take_profit;
    return execute_trade(signal);
}

bool BrokerAdapter::update_trailing_stop(const std::string&, double, std::optional<double>) { return false; }

std::optional<double> BrokerAdapter::get_current_price(const std::string&) { return std::nullopt; }

std::vector<nlohmann::ordered_json> BrokerAdapter::get_open_orders() { return {}; }

OrderValidation BrokerAdapter::validate_order(const TradeSignal& signal) {
    // "not > 0" so that a NaN quantity is refused too.
    if (!(signal.quantity > 0)) return {false, "Quantity must be positive"};
    if (signal.order_type == OrderType::LIMIT && !has_price(signal.limit_price)) {
        return {false, "Limit price required for LIMIT orders"};
    }
    if (signal.order_type == OrderType::STOP && !has_price(signal.stop_price)) {
        return {false, "Stop price required for STOP orders"};
    }
    const std::optional<AccountInfo> account = get_account_info();
    const double buying_power = account ? account->buying_power : 0.0;
    if (signal.action == OrderAction::BUY) {
        const double estimated_cost = signal.quantity * signal.limit_price.value_or(0.0);
        if (estimated_cost > buying_power) {
            return {false, "Insufficient buying power: need " + dollars(estimated_cost) + ", have " + dollars(buying_power)};
        }
    }
    return {true, "Valid"};
}

bool BrokerAdapter::is_connected() const { return connected_.load(); }

TradingMode BrokerAdapter::get_trading_mode() const { return trading_mode_.load(); }

void BrokerAdapter::set_trading_mode(TradingMode mode) { trading_mode_.store(mode); }

std::string BrokerAdapter::get_broker_name() const { return broker_name_from_type(type_name_); }

void BrokerAdapter::log_trade(const TradeSignal& signal, const TradeExecution& execution) const {
    const std::string action(to_text(signal.action));
    const std::string quantity = quantity_text(signal.quantity);
    if (execution.success) {
        base_logger()->info("TRADE: {} {} {} @ {} | Order: {}", action, quantity, signal.symbol,
                            dollars(execution.fill_price.value_or(0.0)), execution.order_id.value_or("None"));
    } else {
        base_logger()->error("TRADE FAILED: {} {} {} | Reason: {}", action, quantity, signal.symbol, execution.message);
    }
}

std::string BrokerAdapter::format_position(const nlohmann::ordered_json& position) const {
    return format_position_text(position);
}

std::string BrokerAdapter::format_position(const Position& position) const {
    return format_position(position.to_json());
}

std::shared_ptr<spdlog::logger> BrokerAdapter::base_logger() const { return platform::get_logger("broker_adapter"); }

}  // namespace tandrel::model
