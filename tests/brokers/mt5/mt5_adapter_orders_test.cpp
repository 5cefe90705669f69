// MT5Adapter's orders over the whole terminal chain: deals that close an opposite ticket, closes
// ticket by ticket, partial closes, filling-mode fall-back, refusals and their failure kinds,
// the bridge dying in the middle of an order, the emergency liquidation.
#include <signal.h>

#include "adapter_chain.h"

namespace tandrel::brokers::mt5::testing {
namespace {

using model::OrderAction;
using model::OrderFailure;

Json position(const char* symbol, const char* type, double volume, double price) {
    return Json{{"symbol", symbol}, {"type", type}, {"volume", volume}, {"price_open", price}};
}

TEST(Mt5AdapterOrders, AMarketBuyOpensATicketAndTheGroupedPositionReadsBackAsTheMasterTicker) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    const model::TradeExecution e = adapter->execute_trade_ref(market("AAPL", OrderAction::BUY, 3), "tdl-41-1");
    ASSERT_TRUE(e.success) << e.message;
    EXPECT_EQ(model::OrderStatus::FILLED, e.status);
    EXPECT_DOUBLE_EQ(3.0, e.filled_quantity);
    const Json sends = chain.order_sends();
    ASSERT_EQ(1u, sends.size());
    const Json request = sends[0]["args"]["request"];
    EXPECT_EQ("AAPL.NAS", request["symbol"]);
    EXPECT_EQ("tdl-41-1", request["comment"]);
    EXPECT_EQ(234000, request["magic"]);
    EXPECT_EQ(0, request["type_filling"]);  // FOK, the only mode Pepperstone offers
    const auto positions = adapter->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(1u, positions->size());
    EXPECT_EQ("AAPL", (*positions)[0].symbol);
    EXPECT_DOUBLE_EQ(3.0, (*positions)[0].quantity);
}

}  // namespace
}  // namespace tandrel::brokers::mt5::testing
