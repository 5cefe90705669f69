// Orders that carry a broker-side reference, against tandrel-sim-tws over real sockets: one
// order per instruction whatever happens on the way (a fill after the wait's bound, a notice
// before the fill, a refusal, a connection dropped before or after the fill, TWS restarted), the
// failure kind of each, the fate found by reference, the one settlement report, the position.
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "adapter_sim_fixture.h"
#include "brokers/ibkr/ibkr_adapter.h"
#include "model/order_outcome.h"
#include "model/order_tracking.h"

namespace tandrel::brokers::ibkr {
namespace {

using namespace std::chrono_literals;
using model::BrokerOrderState;
using model::OrderFailure;
using testing::config_for;
using testing::eventually;
using testing::SimTws;

class RecordingListener final : public model::OrderSettlementListener {
public:
    void on_order_settled(const model::BrokerOrderFate& fate) override {
        std::lock_guard lock(mutex_);
        fates_[fate.broker_ref].push_back(fate);
    }
    std::vector<model::BrokerOrderFate> of(const std::string& ref) {
        std::lock_guard lock(mutex_);
        return fates_[ref];
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<model::BrokerOrderFate>> fates_;
};

class IbkrOrderRefs : public testing::AdapterSimTest {
protected:
    // The placeOrder messages the simulator received with this orderRef.
    int orders_with_ref(const std::string& ref) const {
        int n = 0;
        for (const auto& o : sim_->orders()) n += o["order"].value("orderRef", "") == ref ? 1 : 0;
        return n;
    }
    std::int64_t order_id_with_ref(const std::string& ref) const {
        for (const auto& o : sim_->orders()) {
            if (o["order"].value("orderRef", "") == ref) return o.value("order_id", 0);
        }
        return 0;
    }
    std::unique_ptr<IBKRAdapter> adapter() {
        auto a = connected();
        a->set_settlement_listener(listener_);
        return a;
    }
    std::future<model::TradeExecution> buy_later(IBKRAdapter& a, const std::string& symbol, double quantity,
                                                 const std::string& ref) {
        return std::async(std::launch::async, [&a, symbol, quantity, ref] {
            return a.execute_trade_ref(model::create_market_order(symbol, model::OrderAction::BUY, quantity), ref);
        });
    }

    std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
};

// What one case saw: the execution, the fate asked of TWS afterwards (when it asks), and what
// the table checks.
struct Seen {
    model::TradeExecution execution;
    std::optional<model::BrokerOrderFate> fate;
};

struct Case {
    std::string name;
    std::string symbol;
    std::function<Seen(IbkrOrderRefs&, IBKRAdapter&, const std::string& ref)> run;
    OrderFailure failure;
    std::optional<BrokerOrderState> settled;  // the one report of the listener, when one is due
    std::optional<BrokerOrderState> found;    // the fate asked of TWS, when the case asks
    double position;
    bool simulated_time = false;               // the case lets the adapter's waits pass fast
    std::optional<model::OrderStatus> status = std::nullopt;  // of the execution, when the case checks it
    std::string message = {};                  // of the execution, when the case checks it
};

class IbkrOrderRefCases : public IbkrOrderRefs, public ::testing::WithParamInterface<Case> {
public:
    // Friends of the fixture for the table's lambdas.
    SimTws& sim() { return *sim_; }
    testing::ClockDriver& driver() { return *driver_; }
    void go_fast() { fast_clock(2ms); }
    std::int64_t order_id(const std::string& ref) const { return order_id_with_ref(ref); }
    int with_ref(const std::string& ref) const { return orders_with_ref(ref); }
    std::future<model::TradeExecution> later(IBKRAdapter& a, const std::string& s, double q, const std::string& r) {
        return buy_later(a, s, q, r);
    }
};

// The fate, once the client that placed the order is back and TWS answers.
std::optional<model::BrokerOrderFate> fate_when_back(IBKRAdapter& a, const std::string& ref) {
    std::optional<model::BrokerOrderFate> fate;
    eventually([&] { return (fate = a.find_order(ref)).has_value(); }, 20s);
    return fate;
}

const Case kCases[] = {
    {"fill_after_the_wait_bound", "AAPL",
     [](IbkrOrderRefs& base, IBKRAdapter& a, const std::string& ref) {
         auto& t = static_cast<IbkrOrderRefCases&>(base);
         t.sim().post("/faults/fill-delay", {{"ms", 4000}});
         t.driver().set_step(25ms);  // the 30 s wait passes in about 1.2 s, the fill comes at 4 s
         Seen seen{a.execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 5), ref), {}};
         t.driver().set_step(2ms);
         return seen;
     },
     OrderFailure::outcome_unknown, BrokerOrderState::filled, std::nullopt, 5, true, std::nullopt, ""},
    {"notice_10349_then_fill", "AAPL",
     [](IbkrOrderRefs& base, IBKRAdapter& a, const std::string& ref) {
         auto& t = static_cast<IbkrOrderRefCases&>(base);
         t.sim().post("/faults/fill-delay", {{"ms", 1500}});
         auto pending = t.later(a, "AAPL", 5, ref);
         eventually([&] { return t.order_id(ref) != 0; });
         t.sim().post("/notices", {{"client_id", 2},
                                   {"code", 10349},
                                   {"id", t.order_id(ref)},
                                   {"message", "Order TIF was set to DAY based on order preset."}});
         return Seen{pending.get(), {}};
     },
     OrderFailure::none, BrokerOrderState::filled, std::nullopt, 5},
    {"refused_201_then_nothing", "TSLA",
     [](IbkrOrderRefs& base, IBKRAdapter& a, const std::string& ref) {
         auto& t = static_cast<IbkrOrderRefCases&>(base);
         t.sim().post("/faults/reject", {{"symbol", "TSLA"}, {"reason", "test"}});
         return Seen{a.execute_trade_ref(model::create_market_order("TSLA", model::OrderAction::BUY, 1), ref), {}};
     },
     OrderFailure::rejected, BrokerOrderState::rejected, std::nullopt, 0},
    {"dropped_before_the_fill_found_working_then_filled", "AAPL",
     [](IbkrOrderRefs& base, IBKRAdapter& a, const std::string& ref) {
         auto& t = static_cast<IbkrOrderRefCases&>(base);
         t.sim().post("/faults/fill-delay", {{"ms", 600000}});
         auto pending = t.later(a, "AAPL", 5, ref);
         eventually([&] { return t.order_id(ref) != 0; });
         t.sim().post("/faults/drop", {{"client_id", 2}});
         Seen seen{pending.get(), {}};
         EXPECT_EQ(a.find_order(ref), std::nullopt);  // the client that placed it is not back yet
         seen.fate = fate_when_back(a, ref);
         // TWS kept the order: it fills now and the client that placed it, back, reports it.
         t.sim().post("/orders/fill", {{"client_id", 2}, {"order_id", t.order_id(ref)}});
         return seen;
     },
     OrderFailure::outcome_unknown, BrokerOrderState::filled, BrokerOrderState::working, 5},
    {"dropped_after_the_fill_found_filled", "AAPL",
     [](IbkrOrderRefs& base, IBKRAdapter& a, const std::string& ref) {
         auto& t = static_cast<IbkrOrderRefCases&>(base);
         t.sim().post("/faults/fill-delay", {{"ms", 800}});
         auto pending = t.later(a, "AAPL", 5, ref);
         eventually([&] { return t.order_id(ref) != 0; });
         t.sim().post("/faults/stall", {{"client_id", 2}, {"enabled", true}});  // the fill's reports wait
         eventually([&] { return t.sim().position("AAPL") == 5; });
         t.sim().post("/faults/drop", {{"client_id", 2}});
         t.sim().post("/faults/stall", {{"client_id", 2}, {"enabled", false}});
         Seen seen{pending.get(), {}};
         seen.fate = fate_when_back(a, ref);
         return seen;
     },
     OrderFailure::outcome_unknown, BrokerOrderState::filled, BrokerOrderState::filled, 5},
    {"a_partial_fill_then_time_out", "AAPL",
     [](IbkrOrderRefs& base, IBKRAdapter& a, const std::string& ref) {
         auto& t = static_cast<IbkrOrderRefCases&>(base);
         t.sim().post("/faults/partial", {{"ratio", 0.4}, {"count", 1}});  // 2 of 5 fill, 3 keep working
         t.driver().set_step(25ms);
         Seen seen{a.execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 5), ref), {}};
         t.driver().set_step(2ms);
         return seen;
     },
     OrderFailure::none, BrokerOrderState::cancelled, std::nullopt, 2, true, model::OrderStatus::PARTIALLY_FILLED,
     "Partially filled 2.0/5.0 AAPL"},
    {"a_partial_fill_then_time_out_cancel_unconfirmed", "AAPL",
     [](IbkrOrderRefs& base, IBKRAdapter& a, const std::string& ref) {
         auto& t = static_cast<IbkrOrderRefCases&>(base);
         t.sim().post("/faults/partial", {{"ratio", 0.4}, {"count", 1}});
         auto pending = t.later(a, "AAPL", 5, ref);
         eventually([&] { return t.sim().position("AAPL") == 2; });
         // TWS reads nothing more from the client: the cancel at the bound goes unanswered.
         t.sim().post("/faults/stall", {{"client_id", 2}, {"enabled", true}});
         t.driver().set_step(25ms);
         Seen seen{pending.get(), {}};
         t.driver().set_step(2ms);
         t.sim().post("/faults/stall", {{"client_id", 2}, {"enabled", false}});
         return seen;
     },
     OrderFailure::outcome_unknown, BrokerOrderState::cancelled, std::nullopt, 2, true, std::nullopt, ""},
};

TEST_P(IbkrOrderRefCases, OneOrderPerReferenceItsFailureKindItsFateAndThePosition) {
    const Case& c = GetParam();
    if (c.simulated_time) go_fast();
    auto a = adapter();
    const std::string ref = "tdl-" + c.name + "-1";
    const Seen seen = c.run(*this, *a, ref);

    EXPECT_EQ(model::order_failure_name(seen.execution.failure), model::order_failure_name(c.failure))
        << seen.execution.message;
    EXPECT_EQ(seen.execution.success, c.failure == OrderFailure::none);
    if (c.failure == OrderFailure::outcome_unknown) {
        EXPECT_TRUE(model::is_order_outcome_unknown(seen.execution.message)) << seen.execution.message;
    }
    if (c.status) {
        EXPECT_EQ(model::to_text(seen.execution.status), model::to_text(*c.status));
        EXPECT_DOUBLE_EQ(seen.execution.filled_quantity, c.position);
        EXPECT_TRUE(seen.execution.fill_price);
    }
    if (!c.message.empty()) {
        EXPECT_EQ(seen.execution.message, c.message);
    }
    if (c.found) {
        ASSERT_TRUE(seen.fate);
        EXPECT_EQ(seen.fate->state, *c.found);
        EXPECT_EQ(seen.fate->broker_ref, ref);
        if (*c.found == BrokerOrderState::filled) EXPECT_DOUBLE_EQ(seen.fate->filled_quantity, c.position);
    }
    if (c.settled) {
        ASSERT_TRUE(eventually([&] { return !listener_->of(ref).empty(); }, 20s));
        std::this_thread::sleep_for(300ms);  // a repeated status must not bring a second report
        const auto reports = listener_->of(ref);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].state, *c.settled);
        EXPECT_EQ(reports[0].broker_ref, ref);
        if (*c.settled == BrokerOrderState::filled || c.position > 0) {
            EXPECT_DOUBLE_EQ(reports[0].filled_quantity, c.position);
            EXPECT_TRUE(reports[0].average_price);
            EXPECT_GT(reports[0].commission, 0.0);
        }
    }
    EXPECT_TRUE(eventually([&] { return sim_->position(c.symbol) == c.position; }));
    EXPECT_EQ(orders_with_ref(ref), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, IbkrOrderRefCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST_F(IbkrOrderRefs, PlainOrdersSendNoReferenceAndReferencedOnesCarryIt) {
    auto a = adapter();
    ASSERT_TRUE(a->execute_trade(model::create_market_order("AAPL", model::OrderAction::BUY, 2)).success);
    const auto r = a->place_order_ref("AAPL", "BUY", 1, "MARKET", std::nullopt, {}, "tdl-7-1");
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.failure, OrderFailure::none);
    const auto orders = sim_->orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0]["order"].value("orderRef", "?"), "");
    EXPECT_EQ(orders[1]["order"].value("orderRef", "?"), "tdl-7-1");
    const auto fate = a->find_order("tdl-7-1");
    ASSERT_TRUE(fate);
    EXPECT_EQ(fate->state, BrokerOrderState::filled);
    EXPECT_DOUBLE_EQ(fate->filled_quantity, 1);
    const auto unknown = a->find_order("tdl-never-sent");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->state, BrokerOrderState::not_found);
}

TEST_F(IbkrOrderRefs, ALaterProcessFindsTheDaysFatesAtTws) {
    sim_->post("/faults/reject", {{"symbol", "TSLA"}, {"reason", "test"}});
    {
        auto first = adapter();
        EXPECT_EQ(first->execute_trade_ref(model::create_market_order("TSLA", model::OrderAction::BUY, 1), "tdl-20-1")
                      .failure,
                  OrderFailure::rejected);
        EXPECT_TRUE(
            first->execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 4), "tdl-21-1").success);
        first->disconnect();
    }
    auto later = adapter();  // the same client ids, a new session: nothing remembered here
    const auto refused = later->find_order("tdl-20-1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->state, BrokerOrderState::rejected);
    EXPECT_DOUBLE_EQ(refused->filled_quantity, 0);
    const auto filled = later->find_order("tdl-21-1");
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->state, BrokerOrderState::filled);
    EXPECT_DOUBLE_EQ(filled->filled_quantity, 4);
    EXPECT_EQ(filled->side, "BUY");
    EXPECT_TRUE(filled->average_price);
    EXPECT_FALSE(filled->order_id.empty());
    EXPECT_EQ(later->find_order("tdl-22-1")->state, BrokerOrderState::not_found);
}

TEST_F(IbkrOrderRefs, ClosesNeverSendMoreThanTheStockPositionHeld) {
    sim_->set_position("AAPL", 10, 150);
    sim_->post("/positions", {{"symbol", "AAPL"}, {"sec_type", "OPT"}, {"expiry", "20261218"}, {"strike", 200},
                              {"right", "C"}, {"multiplier", 100}, {"quantity", 40}, {"avg_cost", 550.0},
                              {"price", 6.1}});
    auto a = adapter();
    const auto half = a->close_position_partial_ref("AAPL", 0.5, "tdl-8-1");
    ASSERT_TRUE(half.success) << half.message;
    const auto all = a->close_position_ref("AAPL", 50, "tdl-9-1");
    ASSERT_TRUE(all.success) << all.message;
    const auto orders = sim_->orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_DOUBLE_EQ(orders[0]["order"].value("totalQuantity", 0.0), 5);
    EXPECT_DOUBLE_EQ(orders[1]["order"].value("totalQuantity", 0.0), 5);  // 50 asked, 5 held
    EXPECT_EQ(sim_->position("AAPL"), 0);
    const auto nothing = a->close_position_partial_ref("AAPL", 1.5, "tdl-10-1");
    EXPECT_EQ(nothing.failure, OrderFailure::invalid_request);
}

TEST_F(IbkrOrderRefs, FailureKindsBeforeAnythingIsSent) {
    auto a = adapter();
    EXPECT_EQ(a->execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 0), "tdl-11-1").failure,
              OrderFailure::invalid_request);
    auto limit = model::create_market_order("AAPL", model::OrderAction::BUY, 1);
    limit.order_type = model::OrderType::LIMIT;
    EXPECT_EQ(a->execute_trade_ref(limit, "tdl-12-1").failure, OrderFailure::invalid_request);
    a->disconnect();
    EXPECT_EQ(a->execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 1), "tdl-13-1").failure,
              OrderFailure::not_connected);
    EXPECT_EQ(a->close_position_ref("AAPL", std::nullopt, "tdl-14-1").failure, OrderFailure::not_connected);
    EXPECT_EQ(a->find_order("tdl-13-1"), std::nullopt);
    EXPECT_TRUE(sim_->orders().empty());
}

TEST_F(IbkrOrderRefs, AfterATwsRestartTheAdapterReconnectsAndTradesAgain) {
    auto a = adapter();
    const int port = sim_->port();
    sim_.reset();  // TWS goes away
    ASSERT_TRUE(eventually([&] { return !a->is_connected(); }));
    const auto meanwhile = a->execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 1), "tdl-15-1");
    EXPECT_EQ(meanwhile.failure, OrderFailure::not_connected);
    EXPECT_EQ(meanwhile.message, "Not connected to IBKR");

    sim_ = std::make_unique<SimTws>(std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(eventually([&] { return a->is_connected(); }, 30s));
    ASSERT_TRUE(eventually([&] {
        auto buy = a->dedicated_client(ClientType::BUY);
        return buy && buy->is_connected();
    }, 30s));
    EXPECT_TRUE(logs_->contains("[IBKR] Reconectando a IBKR en 127.0.0.1:4002 (intento 1)..."));
    EXPECT_TRUE(logs_->contains("[IBKR-buy] Reconectando cliente 2 (intento 1)..."));
    const auto again = a->execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 3), "tdl-16-1");
    ASSERT_TRUE(again.success) << again.message;
    EXPECT_EQ(orders_with_ref("tdl-16-1"), 1);
    EXPECT_EQ(orders_with_ref("tdl-15-1"), 0);
    EXPECT_EQ(sim_->position("AAPL"), 3);
    ASSERT_TRUE(eventually([&] { return listener_->of("tdl-16-1").size() == 1; }));
}

TEST_F(IbkrOrderRefs, AloneTheMainConnectionComesBackAndReportsALateFill) {
    auto a = connected(config_for(1, false));
    a->set_settlement_listener(listener_);
    sim_->post("/faults/drop", {{"client_id", 1}});
    ASSERT_TRUE(eventually([&] { return !a->is_connected(); }));
    EXPECT_EQ(a->execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::BUY, 1), "tdl-30-1").failure,
              OrderFailure::not_connected);
    ASSERT_TRUE(eventually([&] { return a->is_connected(); }, 30s));
    EXPECT_TRUE(logs_->contains("[IBKR] Conexion principal perdida, reconectando..."));
    // The connection is usable a moment before its reconnection line is written.
    EXPECT_TRUE(eventually([&] { return logs_->contains("[IBKR]  Reconectado a IBKR (intento 1)"); }));

    // A limit below the market works on after the call's wait; its fill, later, is reported
    // from the main connection's own events.
    fast_clock(20ms);
    const auto working = a->place_order_ref("AAPL", "BUY", 2, "LIMIT", 150.0, {}, "tdl-31-1");
    driver_->set_step(2ms);
    EXPECT_EQ(working.failure, OrderFailure::outcome_unknown);
    EXPECT_TRUE(listener_->of("tdl-31-1").empty());
    sim_->post("/prices", {{"symbol", "AAPL"}, {"last", 149.0}});
    ASSERT_TRUE(eventually([&] { return listener_->of("tdl-31-1").size() == 1; }, 10s));
    EXPECT_EQ(listener_->of("tdl-31-1")[0].state, BrokerOrderState::filled);
    EXPECT_EQ(orders_with_ref("tdl-31-1"), 1);
    EXPECT_EQ(orders_with_ref("tdl-30-1"), 0);
}

TEST_F(IbkrOrderRefs, PortResetDropsEveryConnectionAndTheyComeBack) {
    auto a = adapter();
    sim_->post("/faults/port-reset");
    ASSERT_TRUE(eventually([&] { return !a->is_connected(); }));
    ASSERT_TRUE(eventually([&] { return a->is_connected(); }, 30s));
    ASSERT_TRUE(eventually([&] {
        auto sell = a->dedicated_client(ClientType::SELL);
        return sell && sell->is_connected();
    }, 30s));
    const auto sell = a->execute_trade_ref(model::create_market_order("AAPL", model::OrderAction::SELL, 1), "tdl-17-1");
    EXPECT_TRUE(sell.success) << sell.message;
    EXPECT_EQ(orders_with_ref("tdl-17-1"), 1);
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
