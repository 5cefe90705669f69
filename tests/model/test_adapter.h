#pragma once
// A minimal adapter for the base behaviours: records what execute_trade receives and serves a
// scripted account snapshot.
#include <atomic>
#include <optional>
#include <vector>

#include "model/broker_adapter.h"

namespace tandrel::model::testing {

class TestAdapter : public BrokerAdapter {
public:
    explicit TestAdapter(std::string type_name = "TestAdapter", nlohmann::json config = nlohmann::json::object())
        : BrokerAdapter(std::move(type_name), std::move(config)) {}

    bool connect() override {
        set_connected(true);
        return true;
    }
    bool disconnect() override {
        set_connected(false);
        return true;
    }
    TradeExecution execute_trade(const TradeSignal& signal) override {
        executed.push_back(signal);
        TradeExecution execution;
        execution.success = true;
        execution.status = OrderStatus::FILLED;
        execution.filled_quantity = signal.quantity;
        return execution;
    }
    std::optional<std::vector<Position>> get_positions() override { return std::vector<Position>{}; }
    std::optional<AccountInfo> get_account_info() override {
        ++account_reads;
        return account;
    }
    TradeExecution close_position(const std::string&, std::optional<double>) override { return {}; }
    bool cancel_order(const std::string&) override { return false; }
    OrderStatus get_order_status(const std::string&) override { return OrderStatus::PENDING; }

    std::optional<AccountInfo> account;
    std::vector<TradeSignal> executed;
    int account_reads = 0;
};

inline AccountInfo account_with_buying_power(double buying_power) {
    AccountInfo info;
    info.balance = buying_power;
    info.equity = buying_power;
    info.buying_power = buying_power;
    return info;
}

}  // namespace tandrel::model::testing
