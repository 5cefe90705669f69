#include <gtest/gtest.h>

#include "signals/execution_reports.h"
#include "signals/position_sync.h"
#include "test_broker.h"

namespace tandrel::signals {
namespace {
using test::TestBroker;
using test::TestIbkrBroker;
using test::TestMt5Broker;
using test::TestMultiBroker;

// The positions as the sync's body carries them.
std::string positions_json(std::vector<server::SyncedPosition> positions) {
    server::PositionSync sync;
    sync.positions = std::move(positions);
    return server::sync_positions_body(sync)["positions"].dump();
}

TEST(ReportBody, FailedExecutionCarriesNullsAndFailureText) {
    SignalExecutionResult r = SignalExecutionResult::failed("AAPL", "SELL", 0, "No hay posicion LONG para cerrar");
    r.close_source = "stop_loss";
    r.sell_percentage = 0.5;
    const nlohmann::ordered_json body =
        server::report_execution_body(execution_report("tok", 9, r, "IBKR", "2025-01-02T15:00:00.000000+00:00"));
    EXPECT_EQ(body.dump(),
              R"({"token":"tok","signal_id":9,"success":false,"symbol":"AAPL","action":"SELL","quantity":0.0,)"
              R"("execution_price":null,"failure_reason":"No hay posicion LONG para cerrar","commission":0.0,)"
              R"("slippage":0.0,"stop_loss_price":null,"take_profit_price":null,"broker_type":"IBKR",)"
              R"("close_source":"stop_loss","ibkr_exec_id":null,"sell_percentage":0.5,"kelly_fraction":0.0,)"
              R"("timestamp":"2025-01-02T15:00:00.000000+00:00"})");
}

TEST(BrokerTypeTag, SingleAdapters) {
    TestBroker plain;
    TestIbkrBroker ibkr("DU1");
    TestMt5Broker mt5(123, "Demo");
    EXPECT_EQ(broker_type_tag(plain), "IBKR");
    EXPECT_EQ(broker_type_tag(ibkr), "IBKR");
    EXPECT_EQ(broker_type_tag(mt5), "MT5");
}

TEST(BrokerTypeTag, MultiBroker) {
    TestMultiBroker multi;
    EXPECT_EQ(broker_type_tag(multi, std::string("mt5")), "MULTI:MT5");
    EXPECT_EQ(broker_type_tag(multi), "MULTI:IBKR");
    multi.ibkr->set_connected_state(false);
    EXPECT_EQ(broker_type_tag(multi), "MULTI:MT5");
    multi.mt5->set_connected_state(false);
    EXPECT_EQ(broker_type_tag(multi), "MULTI:IBKR");
}

TEST(AccountKey, ByBrokerAndAdapter) {
    TestIbkrBroker with_id("DU1234567");
    TestIbkrBroker without_id("");
    TestMt5Broker full(12345678, "Broker-Demo");
    TestMt5Broker login_only(12345678, "");
    TestMt5Broker unknown(std::nullopt, "Broker-Demo");
    EXPECT_EQ(account_key("IBKR", &with_id), "IBKR:DU1234567");
    EXPECT_EQ(account_key("ibkr", &without_id), "IBKR");
    EXPECT_EQ(account_key("mt5", &full), "MT5:12345678:Broker-Demo");
    EXPECT_EQ(account_key("MT5", &login_only), "MT5:12345678");
    EXPECT_EQ(account_key("mt5", &unknown), "MT5");
    EXPECT_EQ(account_key("ibkr", nullptr), "IBKR");
    EXPECT_EQ(account_key("alpaca", nullptr), "ALPACA");
}

TEST(PreparePositions, RoundsPnlAndFallsBackToEntryPrice) {
    model::Position a;
    a.symbol = "AAPL";
    a.quantity = -3;
    a.entry_price = 150;
    a.current_price = 0;
    a.unrealized_pnl = 12.345678;
    EXPECT_EQ(positions_json(prepare_positions_data({a})),
              R"([{"symbol":"AAPL","quantity":-3.0,"entry_price":150.0,"current_price":150.0,"unrealized_pnl":12.35}])");
    EXPECT_EQ(positions_json(prepare_positions_data({})), "[]");
}

}  // namespace
}  // namespace tandrel::signals
