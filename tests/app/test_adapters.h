#pragma once
// Do-nothing broker adapters for the configuration tests and the test build of the client:
// they connect to nothing and trade nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "model/broker_adapter.h"
#include "model/capabilities.h"

namespace tandrel::app::testing {

class TestAdapter : public model::BrokerAdapter {
public:
    explicit TestAdapter(nlohmann::json config, std::string type = "TestAdapter")
        : BrokerAdapter(std::move(type), std::move(config)) {}
    bool connect() override { return false; }
    bool disconnect() override { return true; }
    model::TradeExecution execute_trade(const model::TradeSignal&) override { return {}; }
    std::optional<std::vector<model::Position>> get_positions() override { return std::vector<model::Position>{}; }
    std::optional<model::AccountInfo> get_account_info() override { return std::nullopt; }
    model::TradeExecution close_position(const std::string&, std::optional<double> = std::nullopt) override {
        return {};
    }
    bool cancel_order(const std::string&) override { return false; }
    model::OrderStatus get_order_status(const std::string&) override { return model::OrderStatus::PENDING; }
};

class TestIbkrAdapter : public TestAdapter, public model::IbkrSession {
public:
    TestIbkrAdapter(nlohmann::json config, std::string account) : TestAdapter(std::move(config)), account_(std::move(account)) {}
    std::string account_id() const override { return account_; }

private:
    std::string account_;
};

class TestMt5Adapter : public TestAdapter, public model::Mt5Account {
public:
    TestMt5Adapter(nlohmann::json config, std::optional<std::int64_t> login)
        : TestAdapter(std::move(config)), login_(login) {}
    std::optional<std::int64_t> login() const override { return login_; }
    std::string server() const override { return "Demo-Server"; }

private:
    std::optional<std::int64_t> login_;
};

}  // namespace tandrel::app::testing
