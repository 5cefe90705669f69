#pragma once
// A broker for the market-close manager's tests: open positions and orders it holds, every call
// the liquidation makes recorded with the New York time it came at. A symbol can be made to
// refuse its first close, so the second wave has something left to catch.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "platform/time_zones.h"

namespace tandrel::safety::testing {

// "YYYY-MM-DD HH:MM:SS" New York time of the clock's present.
inline std::string new_york_now() {
    const platform::LocalTime et = platform::new_york_local(platform::clock().now_utc());
    return platform::date_text(platform::local_date(et)) + " " + platform::time_of_day_text(et);
}

class RecordingBroker : public model::BrokerAdapter {
public:
    RecordingBroker() : BrokerAdapter("RecordingBroker", nlohmann::json::object()) { set_connected(true); }

    bool connect() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("connect " + new_york_now());
        if (can_connect_) set_connected(true);
        return can_connect_;
    }
    bool disconnect() override {
        set_connected(false);
        return true;
    }
    model::TradeExecution execute_trade(const model::TradeSignal&) override { return {}; }
    std::optional<std::vector<model::Position>> get_positions() override {
        std::lock_guard lock(mutex_);
        if (!positions_readable_) return std::nullopt;
        std::vector<model::Position> out;
        for (const auto& [symbol, quantity] : positions_) {
            model::Position p;
            p.symbol = symbol;
            p.quantity = quantity;
            p.entry_price = 50.0;
            out.push_back(p);
        }
        return out;
    }
    std::optional<model::AccountInfo> get_account_info() override { return model::AccountInfo{}; }
    model::TradeExecution close_position(const std::string& symbol, std::optional<double>) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("close " + symbol + " " + new_york_now());
        model::TradeExecution execution;
        if (refuse_once_.erase(symbol)) {
            execution.message = "rejected";
            return execution;
        }
        positions_.erase(symbol);
        execution.success = true;
        execution.fill_price = 100.0;
        execution.status = model::OrderStatus::FILLED;
        return execution;
    }
    bool cancel_order(const std::string& order_id) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("cancel " + order_id + " " + new_york_now());
        orders_.erase(order_id);
        return true;
    }
    model::OrderStatus get_order_status(const std::string&) override { return model::OrderStatus::PENDING; }
    std::vector<nlohmann::ordered_json> get_open_orders() override {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::ordered_json> out;
        for (const auto& id : orders_) out.push_back({{"order_id", id}, {"symbol", "AAPL"}});
        return out;
    }

    void hold(const std::string& symbol, double quantity) {
        std::lock_guard lock(mutex_);
        positions_[symbol] = quantity;
    }
    void add_order(const std::string& id) {
        std::lock_guard lock(mutex_);
        orders_.insert(id);
    }
    void refuse_first_close(const std::string& symbol) {
        std::lock_guard lock(mutex_);
        refuse_once_.insert(symbol);
    }
    void lose_connection(bool can_reconnect) {
        std::lock_guard lock(mutex_);
        can_connect_ = can_reconnect;
        set_connected(false);
    }
    void set_positions_readable(bool readable) {
        std::lock_guard lock(mutex_);
        positions_readable_ = readable;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::map<std::string, double> positions() const {
        std::lock_guard lock(mutex_);
        return positions_;
    }

protected:
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call + " " + new_york_now());
    }
    std::map<std::string, double> take_positions() {
        std::lock_guard lock(mutex_);
        return std::exchange(positions_, {});
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, double> positions_;
    std::set<std::string> orders_;
    std::set<std::string> refuse_once_;
    std::vector<std::string> calls_;
    bool can_connect_ = true;
    bool positions_readable_ = true;
};

// An adapter with its own emergency liquidation (as every real adapter has).
class EmergencyBroker : public RecordingBroker, public model::EmergencyLiquidator {
public:
    model::EmergencyLiquidationResult emergency_liquidate_all() override {
        record("emergency");
        model::EmergencyLiquidationResult result;
        result.positions_closed = static_cast<int>(take_positions().size());
        result.orders_cancelled = 2;
        result.success = true;
        model::BrokerLiquidation ibkr;
        ibkr.broker = "ibkr";
        ibkr.positions_closed = result.positions_closed;
        ibkr.orders_cancelled = 2;
        ibkr.success = true;
        result.brokers.push_back(ibkr);
        return result;
    }
};

}  // namespace tandrel::safety::testing
