#include "model/trading_types.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace tandrel::model {

namespace {

template <class Enum, std::size_t N>
std::optional<Enum> find_member(const std::array<std::pair<Enum, std::string_view>, N>& names,
                                std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

template <class Enum, std::size_t N>
std::string_view member_name(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
    for (const auto& [member, name] : names) {
        if (member == value) return name;
    }
    return "UNKNOWN";
}

constexpr std::array<std::pair<OrderAction, std::string_view>, 2> kActionNames{{
    {OrderAction::BUY, "BUY"},
    {OrderAction::SELL, "SELL"},
}};
constexpr std::array<std::pair<OrderType, std::string_view>, 5> kTypeNames{{
    {OrderType::MARKET, "MARKET"},
    {OrderType::LIMIT, "LIMIT"},
    {OrderType::STOP, "STOP"},
    {OrderType::STOP_LIMIT, "STOP_LIMIT"},
    {OrderType::TRAILING, "TRAILING"},
}};
constexpr std::array<std::pair<OrderStatus, std::string_view>, 6> kStatusNames{{
    {OrderStatus::PENDING, "PENDING"},
    {OrderStatus::SUBMITTED, "SUBMITTED"},
    {OrderStatus::FILLED, "FILLED"},
    {OrderStatus::PARTIALLY_FILLED, "PARTIALLY_FILLED"},
    {OrderStatus::CANCELLED, "CANCELLED"},
    {OrderStatus::REJECTED, "REJECTED"},
}};
constexpr std::array<std::pair<TradingMode, std::string_view>, 2> kModeNames{{
    {TradingMode::PAPER, "PAPER"},
    {TradingMode::LIVE, "LIVE"},
}};

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view to_text(OrderAction value) { return member_name(kActionNames, value); }
std::string_view to_text(OrderType value) { return member_name(kTypeNames, value); }
std::string_view to_text(OrderStatus value) { return member_name(kStatusNames, value); }
std::string_view to_text(TradingMode value) { return member_name(kModeNames, value); }

template <>
std::optional<OrderAction> from_text<OrderAction>(std::string_view text) {
    return find_member(kActionNames, text);
}
template <>
std::optional<OrderType> from_text<OrderType>(std::string_view text) {
    return find_member(kTypeNames, text);
}
template <>
std::optional<OrderStatus> from_text<OrderStatus>(std::string_view text) {
    return find_member(kStatusNames, text);
}
template <>
std::optional<TradingMode> from_text<TradingMode>(std::string_view text) {
    return find_member(kModeNames, text);
}

std::string now_iso_utc() { return iso8601_utc(platform::clock().now_utc()); }

std::string iso8601_utc(platform::WallTime time) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> clock_time{micros - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld+00:00",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(clock_time.hours().count()),
                  static_cast<int>(clock_time.minutes().count()),
                  static_cast<int>(clock_time.seconds().count()),
                  static_cast<long long>(clock_time.subseconds().count()));
    return buffer;
}

std::string quantity_text(double quantity) {
    if (quantity == 0.0) return "0";  // also -0.0
    if (std::isfinite(quantity) && std::fabs(quantity) < 1e16 && std::floor(quantity) == quantity) {
        return fmt::format("{:.0f}", quantity);
    }
    return fmt::format("{}", quantity);  // shortest round-trip form
}

nlohmann::ordered_json TradeSignal::to_json() const {
    nlohmann::ordered_json j;
    j["symbol"] = symbol;
    j["action"] = std::string(to_text(action));
    j["quantity"] = quantity;
    j["order_type"] = std::string(to_text(order_type));
    j["limit_price"] = or_null(limit_price);
    j["stop_price"] = or_null(stop_price);
    j["stop_loss"] = or_null(stop_loss);
    j["take_profit"] = or_null(take_profit);
    j["trailing_stop_pct"] = or_null(trailing_stop_pct);
    j["trail_amount"] = or_null(trail_amount);
    j["reference_price"] = or_null(reference_price);
    j["tif"] = tif;
    return j;
}

nlohmann::ordered_json BrokerFill::to_json() const {
    nlohmann::ordered_json j;
    j["fill_price"] = or_null(fill_price);
    j["quantity"] = quantity;
    j["success"] = success;
    return j;
}

nlohmann::ordered_json TradeExecution::to_json() const {
    nlohmann::ordered_json j;
    j["success"] = success;
    j["order_id"] = or_null(order_id);
    j["fill_price"] = or_null(fill_price);
    j["filled_quantity"] = filled_quantity;
    j["status"] = std::string(to_text(status));
    j["message"] = message;
    j["timestamp"] = timestamp ? nlohmann::ordered_json(iso8601_utc(*timestamp)) : nlohmann::ordered_json(nullptr);
    j["commission"] = commission;
    j["ibkr_exec_id"] = or_null(ibkr_exec_id);
    return j;
}

double Position::market_value() const { return std::fabs(quantity) * current_price; }

double Position::pnl_percentage() const {
    if (entry_price == 0.0 || quantity == 0.0) return 0.0;
    return unrealized_pnl / (std::fabs(quantity) * entry_price) * 100.0;
}

nlohmann::ordered_json Position::to_json() const {
    nlohmann::ordered_json j;
    j["symbol"] = symbol;
    j["quantity"] = quantity;
    j["entry_price"] = entry_price;
    j["current_price"] = current_price;
    j["market_value"] = market_value();
    j["unrealized_pnl"] = unrealized_pnl;
    j["realized_pnl"] = realized_pnl;
    j["pnl_percentage"] = pnl_percentage();
    return j;
}

nlohmann::ordered_json AccountInfo::to_json() const {
    nlohmann::ordered_json j;
    j["balance"] = balance;
    j["equity"] = equity;
    j["buying_power"] = buying_power;
    j["margin_used"] = margin_used;
    j["unrealized_pnl"] = unrealized_pnl;
    j["realized_pnl"] = realized_pnl;
    return j;
}

TradeSignal create_market_order(std::string symbol, OrderAction action, double quantity) {
    TradeSignal signal;
    signal.symbol = std::move(symbol);
    signal.action = action;
    signal.quantity = quantity;
    signal.order_type = OrderType::MARKET;
    return signal;
}

TradeSignal create_limit_order(std::string symbol, OrderAction action, double quantity, double limit_price) {
    TradeSignal signal = create_market_order(std::move(symbol), action, quantity);
    signal.order_type = OrderType::LIMIT;
    signal.limit_price = limit_price;
    return signal;
}

TradeSignal create_bracket_order(std::string symbol, OrderAction action, double quantity, double stop_loss,
                                 double take_profit, std::optional<double> entry_price) {
    TradeSignal signal = create_market_order(std::move(symbol), action, quantity);
    if (entry_price && *entry_price != 0.0) {
        signal.order_type = OrderType::LIMIT;
        signal.limit_price = *entry_price;
    }
    signal.stop_loss = stop_loss;
    signal.take_profit = take_profit;
    return signal;
}

}  // namespace tandrel::model
