#include "model/order_result.h"

#include <gtest/gtest.h>

namespace tandrel::model {
namespace {

TEST(Field, AbsentNullAndValueAreDistinct) {
    Field<double> absent;
    Field<double> null = std::nullopt;
    Field<double> zero = 0.0;
    EXPECT_FALSE(absent.present());
    EXPECT_TRUE(null.present());
    EXPECT_TRUE(null.is_null());
    EXPECT_TRUE(zero.has_value());
    // A reported 0 stays 0; absent and null take the caller's default.
    EXPECT_EQ(zero.value_or(151.0), 0.0);
    EXPECT_EQ(null.value_or(151.0), 151.0);
    EXPECT_EQ(absent.value_or(151.0), 151.0);
    EXPECT_THROW((void)null.value(), std::logic_error);

    std::optional<std::string> none;
    Field<std::string> from_empty_optional = none;
    Field<std::string> from_optional = std::optional<std::string>("x");
    Field<std::string> from_literal = "text";
    EXPECT_TRUE(from_empty_optional.is_null());
    EXPECT_EQ(from_optional.value(), "x");
    EXPECT_EQ(from_literal.value(), "text");
    from_literal.reset();
    EXPECT_FALSE(from_literal.present());
}

TEST(OrderResultKeyedForm, EmptyResultWritesNoKeys) { EXPECT_EQ(OrderResult{}.to_json().dump(), "{}"); }

TEST(OrderResultKeyedForm, SingleAdapterShapesKeepTheirNulls) {
    OrderResult ibkr;
    ibkr.success = true;
    ibkr.fill_price = 150.25;
    ibkr.filled_quantity = 10.0;
    ibkr.commission = 0.0;
    ibkr.order_id = "42";
    ibkr.status = "FILLED";
    ibkr.message = "Order filled";
    ibkr.error = std::nullopt;
    EXPECT_EQ(ibkr.to_json().dump(),
              R"({"success":true,"fill_price":150.25,"filled_quantity":10.0,"message":"Order filled",)"
              R"("error":null,"commission":0.0,"order_id":"42","status":"FILLED"})");

    OrderResult mt5;
    mt5.success = false;
    mt5.fill_price = std::optional<double>{};
    mt5.filled_quantity = 0.0;
    mt5.message = "Market closed";
    mt5.error = "Market closed";
    EXPECT_EQ(mt5.to_json().dump(),
              R"({"success":false,"fill_price":null,"filled_quantity":0.0,"message":"Market closed",)"
              R"("error":"Market closed"})");
}

OrderResult multi_broker_result() {
    OrderResult r;
    r.success = true;
    r.fill_price = 100.5;
    r.filled_quantity = 7.0;
    r.fills_by_broker = std::vector<BrokerFill>{{"ibkr", 100.5, 7.0, true}, {"mt5", std::nullopt, 0.0, false}};
    r.vetoed_brokers = std::vector<BrokerVeto>{};
    r.order_id = "MULTI_1_1";
    r.message = "1/2 brokers";
    r.status = "FILLED";
    r.brokers_executed = std::vector<std::string>{"ibkr"};
    return r;
}

TEST(OrderResultKeyedForm, MultiBrokerFillsAreAnObjectByBroker) {
    OrderResult r = multi_broker_result();
    r.vetoed_brokers = std::vector<BrokerVeto>{{"mt5", "DDOG", 101.0, 100.0, 0.01}};
    EXPECT_EQ(r.to_json().dump(),
              R"({"success":true,"fill_price":100.5,"filled_quantity":7.0,"message":"1/2 brokers",)"
              R"("order_id":"MULTI_1_1","status":"FILLED","brokers_executed":["ibkr"],)"
              R"("fills_by_broker":{"ibkr":{"fill_price":100.5,"quantity":7.0,"success":true},)"
              R"("mt5":{"fill_price":null,"quantity":0.0,"success":false}},)"
              R"("vetoed_brokers":[{"broker":"mt5","symbol":"DDOG","broker_price":101.0,)"
              R"("reference_price":100.0,"deviation_pct":0.01}]})");
}

TEST(OrderResultReader, RoundTripsEveryKey) {
    OrderResult original = multi_broker_result();
    original.error = std::nullopt;
    original.commission = 0.5;
    original.vetoed_brokers = std::vector<BrokerVeto>{{"mt5", "OKTA", 80.2, 80.0, 0.0025}};
    const OrderResult read = OrderResult::from_json(original.to_json());
    EXPECT_EQ(read.to_json().dump(), original.to_json().dump());
    EXPECT_TRUE(read.error.is_null());
    EXPECT_EQ(read.fills_by_broker.value().at(1).broker, "mt5");
    EXPECT_FALSE(read.fills_by_broker.value().at(1).fill_price);
}

TEST(OrderResultReader, WrongTypesAreAbsentNeverThrow) {
    const auto keyed = nlohmann::json::parse(
        R"({"success":"yes","fill_price":"1.5","filled_quantity":true,"error":null,"message":42,)"
        R"("order_id":7,"brokers_executed":["ibkr",3],"fills_by_broker":[1],"vetoed_brokers":{},)"
        R"("commission":2})");
    const OrderResult r = OrderResult::from_json(keyed);
    EXPECT_FALSE(r.success.present());
    EXPECT_FALSE(r.succeeded());
    EXPECT_FALSE(r.fill_price.present());
    EXPECT_FALSE(r.filled_quantity.present());  // a boolean is not a quantity
    EXPECT_TRUE(r.error.is_null());
    EXPECT_EQ(r.error.value_or("Error desconocido en broker"), "Error desconocido en broker");
    EXPECT_FALSE(r.message.present());
    EXPECT_FALSE(r.order_id.present());
    EXPECT_FALSE(r.brokers_executed.present());
    EXPECT_FALSE(r.fills_by_broker.present());
    EXPECT_FALSE(r.vetoed_brokers.present());
    EXPECT_EQ(r.commission.value_or(-1), 2.0);  // an integer is a number
}

TEST(OrderResultReader, NonObjectGivesAnEmptyResult) {
    for (const char* text : {"null", "[]", "\"FILLED\"", "3"}) {
        EXPECT_EQ(OrderResult::from_json(nlohmann::json::parse(text)).to_json().dump(), "{}") << text;
    }
}

}  // namespace
}  // namespace tandrel::model
