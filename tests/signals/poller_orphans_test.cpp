// A signal for the symbol of an orphan, through the poller's intake and the real orphan monitor,
// both against the signal-server simulator: the orphan goes back to the server before the copy
// engine acts on the symbol; while the monitor's close for it has no known outcome the signal
// waits (not executed, not marked) and the monitor's close is never sent again; once the broker
// tells what the close filled, the signal goes on.
#include <algorithm>

#include <gtest/gtest.h>

#include "poller_sim_fixture.h"
#include "referencing_broker.h"
#include "safety/orphan_manager.h"
#include "server/server_client.h"

namespace tandrel::signals::test {
namespace {

using model::BrokerOrderState;
using model::OrderFailure;

class OrphanIntake : public PollerSimTest {
protected:
    void SetUp() override {
        PollerSimTest::SetUp();
        server = std::make_unique<server::ServerClient>(*http, url().substr(0, url().size() - 1));
        broker.set_position("AAPL", 100, 100.0, 100.0);
        broker.set_quote("AAPL", 100.0);
        orphans = std::make_shared<safety::OrphanManager>(broker, *server, kMasterToken, safety::OrphanConfig{},
                                                          /*with_analyser=*/false);
        ASSERT_EQ(orphans->detect_orphans_on_startup().size(), 1u);
        poller = make_poller(broker);
        poller->set_orphan_handback(orphans);
    }
    Json orphan_events(const std::string& event) {
        Json out = Json::array();
        for (const Json& r : records("orphans")) {
            if (r.value("event", "") == event) out.push_back(r);
        }
        return out;
    }
    int monitor_closes() {
        int n = 0;
        for (const std::string& ref : broker.received_refs()) n += ref.rfind("tdl-orph-", 0) == 0 ? 1 : 0;
        return n;
    }

    ReferencingBroker broker;
    std::unique_ptr<server::ServerClient> server;
    std::shared_ptr<safety::OrphanManager> orphans;
    std::unique_ptr<SignalPoller> poller;
};

TEST_F(OrphanIntake, TheOrphanIsHandedBackBeforeTheSignalCloses) {
    queue(Json{{"id", 1}, {"action", "SELL"}, {"symbol", "AAPL"}});
    poller->poll_once();
    const Json transfers = orphan_events("transfer");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["body"]["signal_id"], 1);
    EXPECT_FALSE(orphans->is_orphan("AAPL"));
    EXPECT_EQ(broker.received_for(1), 1) << "the copy engine closed the position once";
    EXPECT_EQ(marked_ids(), std::vector<long long>{1});
    broker.set_quote("AAPL", 101.6);
    orphans->check_orphans();
    EXPECT_EQ(monitor_closes(), 0) << "the monitor let go of the symbol";
}

TEST_F(OrphanIntake, ASignalWaitsWhileTheMonitorsCloseHasNoKnownOutcome) {
    broker.fail_next(OrderFailure::outcome_unknown, "Timeout esperando fill");
    broker.set_quote("AAPL", 98.0);
    orphans->check_orphans();  // the stop: a close whose outcome is unknown
    ASSERT_EQ(monitor_closes(), 1);
    const std::string ref = broker.received_refs().back();
    model::BrokerOrderFate working;
    working.state = BrokerOrderState::working;
    working.broker_ref = ref;
    broker.set_fate(ref, working);

    queue(Json{{"id", 2}, {"action", "SELL"}, {"symbol", "AAPL"}});
    poller->poll_once();
    EXPECT_EQ(broker.received_for(2), 0) << "the signal must not close alongside the monitor";
    EXPECT_TRUE(marked_ids().empty());
    EXPECT_TRUE(orphans->is_orphan("AAPL"));
    orphans->check_orphans();
    EXPECT_EQ(monitor_closes(), 1) << "the close of unknown outcome is not sent again";

    // The broker tells: it filled in full. The next poll books it and hands nothing back.
    model::BrokerOrderFate filled = working;
    filled.state = BrokerOrderState::filled;
    filled.quantity = 100;
    filled.filled_quantity = 100;
    filled.average_price = 98.0;
    broker.set_fate(ref, filled);
    broker.clear_positions();
    poller->poll_once();
    EXPECT_FALSE(orphans->is_orphan("AAPL"));
    EXPECT_EQ(orphan_events("partial_close").size(), 1u);
    EXPECT_TRUE(orphan_events("transfer").empty()) << "nothing was left to hand back";
    EXPECT_EQ(monitor_closes(), 1);
    EXPECT_EQ(broker.received_for(2), 0) << "nothing left to close for the signal";
}

// Multi-broker mode: one orphan per broker that holds the symbol, each closed by the sub-adapter
// of its own broker (never split over both by the manager), both handed back by one transfer.
class MultiBrokerOrphans : public PollerSimTest {
protected:
    void SetUp() override {
        PollerSimTest::SetUp();
        server = std::make_unique<server::ServerClient>(*http, url().substr(0, url().size() - 1));
        broker.ibkr->set_position("TSLA", -3, 250.0, 250.0);
        broker.mt5->set_position("TSLA", -5, 250.0, 250.0);
        orphans = std::make_shared<safety::OrphanManager>(broker, *server, kMasterToken, safety::OrphanConfig{},
                                                          /*with_analyser=*/false);
    }
    std::vector<std::string> keys() {
        std::vector<std::string> k;
        for (const auto& o : orphans->get_all_orphans()) k.push_back(o.orphan_key);
        std::sort(k.begin(), k.end());
        return k;
    }

    TestMultiBroker broker;
    std::unique_ptr<server::ServerClient> server;
    std::shared_ptr<safety::OrphanManager> orphans;
};

TEST_F(MultiBrokerOrphans, EachOrphanIsClosedOnTheBrokerThatHoldsIt) {
    ASSERT_EQ(orphans->detect_orphans_on_startup().size(), 2u);
    EXPECT_EQ(orphans->broker_type(), "MULTI");
    EXPECT_EQ(keys(), (std::vector<std::string>{"TSLA_IBKR_SHORT_0", "TSLA_MT5_SHORT_1"}));
    broker.ibkr->set_quote("TSLA", 255.0);
    broker.mt5->set_quote("TSLA", 255.0);
    orphans->check_orphans();  // -2 %: both stops
    ASSERT_EQ(broker.ibkr->closes().size(), 1u);
    EXPECT_EQ(broker.ibkr->closes()[0].quantity, 3.0);
    ASSERT_EQ(broker.mt5->closes().size(), 1u);
    EXPECT_EQ(broker.mt5->closes()[0].quantity, 5.0);
    EXPECT_TRUE(broker.orders().empty()) << "nothing went through the manager's split";
    EXPECT_TRUE(orphans->get_all_orphans().empty());
}

TEST_F(MultiBrokerOrphans, OneTransferHandsBackTheOrphansOfBothBrokers) {
    ASSERT_EQ(orphans->detect_orphans_on_startup().size(), 2u);
    EXPECT_TRUE(orphans->transfer_to_server("TSLA", 7));
    EXPECT_FALSE(orphans->is_orphan("TSLA"));
    std::vector<std::string> brokers;
    for (const Json& r : records("orphans")) {
        if (r.value("event", "") != "transfer") continue;
        brokers.push_back(r["body"]["broker"].get<std::string>());
        EXPECT_EQ(r["body"]["direction"], "SHORT");
        EXPECT_EQ(r["body"]["signal_id"], 7);
    }
    std::sort(brokers.begin(), brokers.end());
    EXPECT_EQ(brokers, (std::vector<std::string>{"IBKR", "MT5"}));
    EXPECT_FALSE(orphans->transfer_to_server("TSLA", 8)) << "nothing left to transfer";
}

}  // namespace
}  // namespace tandrel::signals::test
