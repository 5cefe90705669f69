// The broker registry builds the MetaTrader 5 adapter for broker "mt5" from the wizard's empty
// record, and refuses a record it cannot use.
#include <gtest/gtest.h>

#include "app/broker_factory.h"
#include "brokers/mt5/mt5_adapter.h"
#include "model/capabilities.h"

namespace tandrel::brokers::mt5 {
namespace {

TEST(Mt5Registry, BrokerMt5IsTheMetaTrader5Adapter) {
    app::BrokerFactory factory;
    app::register_available_brokers(factory);
    const auto names = factory.get_available_brokers();
    ASSERT_NE(names.end(), std::find(names.begin(), names.end(), "mt5"));
    const auto adapter = factory.create_broker("mt5", nlohmann::json::object());
    ASSERT_TRUE(dynamic_cast<MT5Adapter*>(adapter.get()));
    EXPECT_EQ("MT5", model::capability<model::BrokerTypeTag>(*adapter)->broker_type());
    EXPECT_FALSE(model::capability<model::Mt5Account>(*adapter)->login());
    EXPECT_EQ(model::TradingMode::PAPER, adapter->get_trading_mode());
    EXPECT_THROW(factory.create_broker("mt5", nlohmann::json{{"magic_number", "abc"}}), model::BrokerConfigError);
}

}  // namespace
}  // namespace tandrel::brokers::mt5
