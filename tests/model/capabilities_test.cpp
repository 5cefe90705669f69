#include "model/capabilities.h"

#include <chrono>

#include <gtest/gtest.h>

#include "test_adapter.h"

namespace tandrel::model {
namespace {

using namespace std::chrono;
using testing::TestAdapter;

// An adapter that offers two capabilities, the way a single-broker adapter declares them.
class PlacingAdapter : public TestAdapter, public OrderPlacer, public DailyRealizedPnl {
public:
    PlacingAdapter() : TestAdapter("PlacingAdapter") {}
    OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                            const std::string& order_type, std::optional<double> limit_price,
                            const PlaceOrderExtras& extras) override {
        last_extras = extras;
        last_type = order_type;
        OrderResult r;
        r.success = true;
        r.filled_quantity = quantity;
        return r;
    }
    DailyPnl get_daily_realized_pnl() override { return 12.5; }

    PlaceOrderExtras last_extras;
    std::string last_type;
};

TEST(CapabilityProbe, FindsWhatTheAdapterOffersOnly) {
    PlacingAdapter placing;
    BrokerAdapter& adapter = placing;
    OrderPlacer* placer = capability<OrderPlacer>(adapter);
    ASSERT_NE(placer, nullptr);
    EXPECT_NE(capability<DailyRealizedPnl>(adapter), nullptr);
    EXPECT_EQ(capability<MultiBroker>(adapter), nullptr);
    EXPECT_EQ(capability<EmergencyLiquidator>(adapter), nullptr);
    EXPECT_EQ(capability<IbkrSession>(adapter), nullptr);
    EXPECT_EQ(capability<OrderPlacer>(static_cast<BrokerAdapter*>(nullptr)), nullptr);

    const OrderResult r = placer->place_order("AAPL", "BUY", 3);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(placing.last_type, "MARKET");
    EXPECT_EQ(placing.last_extras.capital_pct, 0.0);
    EXPECT_FALSE(placing.last_extras.current_price);

    placer->place_order("AAPL", "BUY", 3, "MARKET", std::nullopt, {.capital_pct = 0.03, .current_price = 151.0, .reference_price = std::nullopt});
    EXPECT_EQ(placing.last_extras.capital_pct, 0.03);
    EXPECT_EQ(placing.last_extras.current_price, 151.0);
    EXPECT_FALSE(placing.last_extras.reference_price);

    TestAdapter plain;
    EXPECT_EQ(capability<OrderPlacer>(static_cast<const BrokerAdapter&>(plain)), nullptr);
}

TEST(DailyPnl, NumberOrMapWithTotal) {
    EXPECT_EQ(daily_pnl_total(DailyPnl{-3.25}), -3.25);
    PnlByBroker by_broker{{{"ibkr", -150.304}, {"mt5", 200.5}}, 50.2};
    EXPECT_EQ(daily_pnl_total(DailyPnl{by_broker}), 50.2);
    EXPECT_EQ(by_broker.to_json().dump(), R"({"ibkr":-150.304,"mt5":200.5,"total":50.2})");
}

TEST(BalancesWithCurrency, PerBrokerThenCombined) {
    BalancesWithCurrency balances;
    balances.brokers.push_back({"ibkr", 5000, 5100, "USD", 5000, 100, 0, 10000});
    balances.combined_usd = 5000;
    EXPECT_EQ(balances.to_json().dump(),
              R"({"ibkr":{"balance":5000.0,"equity":5100.0,"currency":"USD","balance_usd":5000.0,)"
              R"("unrealized_pnl":100.0,"realized_pnl":0.0,"buying_power":10000.0},"combined_usd":5000.0})");
}

TEST(EmergencyLiquidationResult, KeyedFormsOfEachAdapter) {
    EmergencyLiquidationResult ibkr;
    ibkr.success = true;
    ibkr.orders_cancelled = 2;
    ibkr.positions_closed = 3;
    EXPECT_EQ(ibkr.to_json().dump(), R"({"success":true,"orders_cancelled":2,"positions_closed":3,"errors":[]})");

    EmergencyLiquidationResult mt5;
    mt5.positions_closed = 1;
    mt5.errors = {"EURUSD: market closed"};
    mt5.timestamp = sys_days{year{2025} / 6 / 2} + 19h + 57min + 30s;
    EXPECT_EQ(mt5.to_json().dump(),
              R"({"success":false,"orders_cancelled":0,"positions_closed":1,"errors":["EURUSD: market closed"],)"
              R"("timestamp":"2025-06-02T19:57:30.000000+00:00"})");

    EmergencyLiquidationResult multi;
    multi.success = true;
    multi.orders_cancelled = 1;
    multi.positions_closed = 2;
    multi.errors = {"mt5: No se pudo reconectar"};
    BrokerLiquidation ok;
    ok.broker = "ibkr";
    ok.orders_cancelled = 1;
    ok.positions_closed = 2;
    BrokerLiquidation failed;
    failed.broker = "mt5";
    failed.error = "No se pudo reconectar";
    multi.brokers = {ok, failed};
    EXPECT_EQ(multi.to_json().dump(),
              R"({"success":true,"orders_cancelled":1,"positions_closed":2,"errors":["mt5: No se pudo reconectar"],)"
              R"("brokers":{"ibkr":{"orders_cancelled":1,"positions_closed":2,"errors":[]},)"
              R"("mt5":{"error":"No se pudo reconectar"}}})");
}

TEST(Candle, KeyedForm) {
    Candle c{10.0, 11.5, 9.75, 11.0, 1200, "20250602  09:35:00"};
    EXPECT_EQ(c.to_json().dump(),
              R"({"open":10.0,"high":11.5,"low":9.75,"close":11.0,"volume":1200.0,"time":"20250602  09:35:00"})");
}

}  // namespace
}  // namespace tandrel::model
