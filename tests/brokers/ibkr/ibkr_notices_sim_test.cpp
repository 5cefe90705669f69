// IBKRAdapter against tandrel-sim-tws: TWS's warnings and notices on a working order (10349,
// 399, 2109, codes nobody knows) never read as its end; a refusal does; no order goes out while
// TWS has lost IB (1100 until 1102); every order the adapter builds carries its time in force.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "adapter_sim_fixture.h"

namespace tandrel::brokers::ibkr {
namespace {

using namespace std::chrono_literals;
using testing::config_for;
using testing::eventually;
using testing::options_for;
using testing::SimTws;

constexpr int kBuyClient = 2;
constexpr int kSellClient = 3;

class IbkrNotices : public testing::AdapterSimTest {
protected:
    void notice(int client_id, long long id, int code, const std::string& text) {
        const auto answer = sim_->post("/notices", {{"client_id", client_id}, {"id", id}, {"code", code}, {"message", text}});
        ASSERT_EQ(answer["ok"], true) << answer.dump();
    }
};

TEST_F(IbkrNotices, ANoticeOnAWorkingOrderIsNotItsEnd) {
    const struct {
        const char* symbol;  // one per case: its orders and position are the case's own
        int code;
        const char* text;
        bool close;  // the close path instead of a buy
        bool filled;
        const char* message;
    } cases[] = {
        {"AAPL", 10349, "Order TIF was set to DAY based on order preset.", false, true, "Order filled"},
        {"MSFT", 399, "Order Message: Warning: your order will not be placed at the exchange until 09:30", false,
         true, "Order filled"},
        {"SPY", 2109, "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored", true, true,
         "Closed 10.0 SPY @ 190.0"},
        {"QQQ", 10349, "Order TIF was set to DAY based on order preset.", true, true, "Closed 10.0 QQQ @ 190.0"},
        {"TSLA", 12345, "a notice of a later TWS build", false, true, "Order filled"},
        {"NVDA", 201, "Order rejected - reason: simulated", false, false, "Order Inactive"},
    };
    for (const auto& c : cases) {
        sim_->post("/prices", {{"symbol", c.symbol}, {"last", 190.0}, {"bid", 190.0}, {"ask", 190.0}});
        if (c.close) sim_->set_position(c.symbol, 10, 150);
    }
    auto a = connected();
    sim_->post("/faults/fill-delay", {{"ms", 600000}});  // orders work until told to fill
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.code) + (c.close ? " close" : " buy"));
        const int client = c.close ? kSellClient : kBuyClient;
        const auto orders_for_symbol = [&] {
            std::vector<nlohmann::json> out;
            for (const auto& o : sim_->orders()) {
                if (o["order"]["symbol"] == c.symbol) out.push_back(o);
            }
            return out;
        };
        auto pending = std::async(std::launch::async, [&] {
            return c.close ? a->close_position(c.symbol)
                           : a->execute_trade(model::create_market_order(c.symbol, model::OrderAction::BUY, 10));
        });
        ASSERT_TRUE(eventually([&] { return orders_for_symbol().size() == 1; }));
        const auto sent = orders_for_symbol()[0];
        ASSERT_EQ(sent["client_id"], client);
        const long long order_id = sent["order_id"].get<long long>();
        notice(client, order_id, c.code, c.text);
        if (c.filled) {
            std::this_thread::sleep_for(300ms);  // the notice is read while the order still works
            ASSERT_EQ(pending.wait_for(0ms), std::future_status::timeout) << "the notice ended the wait";
            sim_->post("/orders/fill", {{"client_id", client}, {"order_id", order_id}});
        }
        ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
        const auto e = pending.get();
        EXPECT_EQ(e.success, c.filled) << e.message;
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.order_id, std::to_string(order_id));
        EXPECT_EQ(orders_for_symbol().size(), 1u);  // one order, never a second
        EXPECT_EQ(sent["order"]["tif"], "DAY");
        if (c.filled) EXPECT_DOUBLE_EQ(sim_->position(c.symbol), c.close ? 0.0 : 10.0);
    }
    EXPECT_TRUE(logs_->contains("[TWS] notice 12345"));
}

TEST_F(IbkrNotices, NoOrderWhileTwsHasLostIbAndTradingAgainAfterIt) {
    auto a = connected();
    notice(kBuyClient, -1, 1100, "Connectivity between IB and Trader Workstation has been lost.");
    ASSERT_TRUE(eventually([&] { return logs_->contains("TWS lost its connection to IB (1100)"); }));
    const auto refused = a->execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 1));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Not connected to IBKR: TWS lost its connection to IB (1100)");
    EXPECT_FALSE(refused.order_id);
    EXPECT_TRUE(sim_->orders().empty());

    notice(kBuyClient, -1, 1102, "Connectivity between IB and Trader Workstation has been restored - data maintained.");
    ASSERT_TRUE(eventually([&] { return logs_->contains("data kept (1102)"); }));
    const auto bought = a->execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 1));
    EXPECT_TRUE(bought.success) << bought.message;
    EXPECT_EQ(sim_->orders().size(), 1u);
    EXPECT_THROW(sim_->post("/notices", {{"client_id", 99}, {"code", 1100}}), std::runtime_error);  // 404: nobody
}

TEST_F(IbkrNotices, TheOrdersOfBracketsAndStopUpdatesCarryDay) {
    sim_->set_position("AAPL", 10, 180);
    auto a = connected();
    ASSERT_TRUE(a->place_bracket_order("MSFT", model::OrderAction::BUY, 2, std::nullopt, 380.0, 420.0).success);
    ASSERT_TRUE(a->update_trailing_stop("AAPL", 185.0));
    ASSERT_TRUE(a->update_trailing_stop("AAPL", 186.0, 2.5));
    ASSERT_TRUE(eventually([&] { return sim_->orders(1).size() == 5; }));
    for (const auto& o : sim_->orders(1)) {
        EXPECT_EQ(o["order"]["tif"], "DAY") << o["order"]["orderType"];
    }
    EXPECT_FALSE(logs_->contains("10349"));
}

// A refusal ends an order as Inactive (not Cancelled, as an unknown error once did): the
// paths that waited for Cancelled see it as the failure it is.
TEST_F(IbkrNotices, ARefusedBracketOrLiquidationCloseIsAFailureAtOnce) {
    sim_->set_position("TSLA", 7, 240);
    auto a = connected(config_for(1, true, false));  // the simple liquidation on the main connection
    sim_->post("/faults/reject", {{"next", 1}, {"reason", "simulated"}});
    const auto started = std::chrono::steady_clock::now();
    const auto bracket = a->place_bracket_order("MSFT", model::OrderAction::BUY, 2, std::nullopt, 380.0, 420.0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not the 30 s bound
    EXPECT_FALSE(bracket.success);
    EXPECT_EQ(bracket.message, "Bracket order fallo: Inactive");

    sim_->post("/faults/reject", {{"symbol", "TSLA"}, {"reason", "simulated"}});
    const auto r = a->emergency_liquidate_all();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.positions_closed, 0);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"TSLA: Orden rechazada (Inactive)"}));
    EXPECT_EQ(r.failure, model::OrderFailure::rejected);
    EXPECT_DOUBLE_EQ(sim_->position("TSLA"), 7);
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
