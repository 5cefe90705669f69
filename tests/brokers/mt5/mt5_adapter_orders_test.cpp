// MT5Adapter's orders over the whole terminal chain: deals that close an opposite ticket, closes
// ticket by ticket, partial closes, filling-mode fall-back, refusals and their failure kinds,
// the bridge dying in the middle of an order, the emergency liquidation.
#include <fstream>

#include "adapter_chain.h"

namespace tandrel::brokers::mt5::testing {
namespace {

using model::OrderAction;
using model::OrderFailure;

// Builds one open position for the simulator's scenario. The symbol is the broker's name for it,
// so the suffix .NAS is needed under the pepperstone profile and absent under the generic one.
Json ticket(const char* symbol, const char* type, double volume, double price) {
    return Json{{"symbol", symbol}, {"type", type}, {"volume", volume}, {"price_open", price}};
}

// The index counts every order_send from zero, including refused ones that were followed by
// another attempt, so a caller must know how many sends came before the one it wants.
Json sent_request(const AdapterChain& chain, std::size_t i) { return chain.order_sends()[i]["args"]["request"]; }

TEST(Mt5AdapterOrders, AMarketBuyCarriesTheReferenceAndReadsBackAsTheMasterTicker) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    const model::TradeExecution e = adapter->execute_trade_ref(market("AAPL", OrderAction::BUY, 3), "tdl-41-1");
    ASSERT_TRUE(e.success) << e.message;
    EXPECT_EQ(model::OrderStatus::FILLED, e.status);
    EXPECT_EQ("Order filled", e.message);
    EXPECT_DOUBLE_EQ(3.0, e.filled_quantity);
    ASSERT_EQ(1u, chain.order_sends().size());
    const Json request = sent_request(chain, 0);
    // The master ticker AAPL goes out as AAPL.NAS and has to come back as AAPL in the positions
    // below, so the mapping is checked in both directions.
    EXPECT_EQ("AAPL.NAS", request["symbol"]);
    EXPECT_EQ("tdl-41-1", request["comment"]);
    EXPECT_EQ(234000, request["magic"]);
    EXPECT_EQ(20, request["deviation"]);
    EXPECT_EQ(0, request["type_filling"]);  // FOK, the only mode Pepperstone offers
    const auto positions = adapter->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(1u, positions->size());
    EXPECT_EQ("AAPL", (*positions)[0].symbol);
    EXPECT_DOUBLE_EQ(3.0, (*positions)[0].quantity);

    const auto fate = adapter->find_order("tdl-41-1");
    ASSERT_TRUE(fate);
    EXPECT_EQ(model::BrokerOrderState::filled, fate->state);
    EXPECT_DOUBLE_EQ(3.0, fate->filled_quantity);
    EXPECT_EQ("BUY", fate->side);
    // A reference the terminal does not know gives a fate with the state not_found, not an empty
    // optional. The arrow relies on that.
    EXPECT_EQ(model::BrokerOrderState::not_found, adapter->find_order("tdl-41-2")->state);
}

// One starting ticket, the order placed against it, and what must go out: the volume sent, whether
// the request names the held ticket, and how many tickets remain.
struct OppositeRow {
    const char* what;
    Json tickets;
    OrderAction action;
    double quantity;
    double sent_volume;
    bool closes_a_ticket;
    std::size_t tickets_after;
};

TEST(Mt5AdapterOrders, ADealAgainstAnOppositeTicketClosesItInsteadOfHedging) {
    // In the first row a sell of 3 meets a long of 2. The deal is cut to 2, and no short is opened
    // for the remaining 1, so no ticket is left. In the last row the direction is the same, so a
    // second ticket appears.
    const OppositeRow rows[] = {
        {"a sell of 3 against one long of 2", Json::array({ticket("AAPL.NAS", "buy", 2, 180)}), OrderAction::SELL, 3, 2,
         true, 0},
        {"a sell of 1 against one long of 2", Json::array({ticket("AAPL.NAS", "buy", 2, 180)}), OrderAction::SELL, 1, 1,
         true, 1},
        {"a buy against a short", Json::array({ticket("AAPL.NAS", "sell", 4, 180)}), OrderAction::BUY, 4, 4, true, 0},
        {"a buy beside a long opens a new ticket", Json::array({ticket("AAPL.NAS", "buy", 2, 180)}), OrderAction::BUY, 1,
         1, false, 2},
    };
    for (const OppositeRow& row : rows) {
        SCOPED_TRACE(row.what);
        AdapterChain chain(Json{{"profile", "pepperstone"}, {"positions", row.tickets}});
        auto adapter = chain.connected();
        // The ticket number is read before the order, because a ticket that is fully closed is
        // gone from the state afterwards.
        const long long held = chain.state()["positions"][0]["ticket"];
        const model::TradeExecution e = adapter->execute_trade(market("AAPL", row.action, row.quantity));
        ASSERT_TRUE(e.success) << e.message;
        const Json request = sent_request(chain, 0);
        EXPECT_DOUBLE_EQ(row.sent_volume, request["volume"].get<double>());
        // Naming the ticket is what makes the deal a close. When opening, the field may be absent
        // or 0; contains() is asked first because a missing key of a const Json must not be read
        // with the brackets.
        if (row.closes_a_ticket) EXPECT_EQ(held, request["position"]);
        else EXPECT_FALSE(request.contains("position") && request["position"] != 0);
        EXPECT_EQ(row.tickets_after, chain.state()["positions"].size());
    }
}

TEST(Mt5AdapterOrders, TicketsAreGroupedBySymbolAndDirection) {
    AdapterChain chain(Json{{"profile", "pepperstone"},
                            {"positions", Json::array({ticket("MSFT.NAS", "buy", 3, 100), ticket("MSFT.NAS", "buy", 2, 110),
                                                       ticket("NVDA.NAS", "buy", 1, 50), ticket("NVDA.NAS", "sell", 1, 51)})}});
    auto adapter = chain.connected();
    const auto positions = adapter->get_positions();
    ASSERT_TRUE(positions);
    // Four tickets become three positions: the two MSFT buys are merged, while the NVDA long and
    // short stay apart instead of cancelling out to zero.
    ASSERT_EQ(3u, positions->size());
    EXPECT_EQ("MSFT", (*positions)[0].symbol);
    EXPECT_DOUBLE_EQ(5.0, (*positions)[0].quantity);
    // The entry price is weighted by volume: (3 × 100 + 2 × 110) / 5 = 104. A plain average would
    // give 105.
    EXPECT_DOUBLE_EQ(104.0, (*positions)[0].entry_price);
    EXPECT_EQ("NVDA", (*positions)[1].symbol);
    EXPECT_DOUBLE_EQ(1.0, (*positions)[1].quantity);
    // A short is reported as a negative quantity, so the sign carries the direction.
    EXPECT_DOUBLE_EQ(-1.0, (*positions)[2].quantity);
    // The lower-case ticker must find the NVDA long, the first of its two positions: 1 × -1 = -1.
    // The short would give 1 and a missing position 0, and both would fail.
    EXPECT_DOUBLE_EQ(-1.0, adapter->get_position("nvda") ? adapter->get_position("nvda")->quantity * -1 : 0.0);
}

// One close request and its result. An empty quantity means everything; sent lists the volume per
// ticket in the order of sending, closed is the total reported and left is what the simulator
// still holds.
struct CloseRow {
    const char* what;
    std::optional<double> quantity;
    std::vector<double> sent;
    double closed;
    double left;
};

TEST(Mt5AdapterOrders, ClosesGoTicketByTicketAndNeverAboveWhatIsHeld) {
    // 1.5 takes the first ticket whole and 0.5 of the second. A request for 5.0 stops at the 2.0
    // held. A request for 0.004 is raised to the smallest volume, 0.01, so slightly more than
    // asked is closed and 1.99 stays.
    const CloseRow rows[] = {
        {"1.5 over two tickets of 1.0", 1.5, {1.0, 0.5}, 1.5, 0.5},
        {"everything", std::nullopt, {1.0, 1.0}, 2.0, 0.0},
        {"more than is held", 5.0, {1.0, 1.0}, 2.0, 0.0},
        {"a rounded share", 0.004, {0.01}, 0.01, 1.99},
    };
    for (const CloseRow& row : rows) {
        SCOPED_TRACE(row.what);
        AdapterChain chain(Json{{"profile", "generic"},
                                {"positions", Json::array({ticket("AAPL", "buy", 1, 180), ticket("AAPL", "buy", 1, 181)})}});
        auto adapter = chain.connected();
        const model::TradeExecution e = adapter->close_position_ref("AAPL", row.quantity, "tdl-7-1");
        ASSERT_TRUE(e.success) << e.message;
        EXPECT_NEAR(row.closed, e.filled_quantity, 1e-9);
        const Json sends = chain.order_sends();
        // A mismatch has to end the test here, because the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(row.sent.size(), sends.size());
        for (std::size_t i = 0; i < row.sent.size(); ++i) {
            EXPECT_NEAR(row.sent[i], sends[i]["args"]["request"]["volume"].get<double>(), 1e-9);
            // Every ticket's deal carries the same reference, so one close over several tickets
            // remains one order to the caller.
            EXPECT_EQ("tdl-7-1", sends[i]["args"]["request"]["comment"]);
        }
        double left = 0;
        const Json state = chain.state();
        for (const Json& p : state["positions"]) left += p["volume"].get<double>();
        EXPECT_NEAR(row.left, left, 1e-9);
    }
}

TEST(Mt5AdapterOrders, APartialCloseTakesItsShareOfTheHeldVolume) {
    AdapterChain chain(Json{{"profile", "pepperstone"}, {"positions", Json::array({ticket("AAPL.NAS", "buy", 5, 180)})}});
    auto adapter = chain.connected();
    // The 0.5 is a share of the held volume and not a number of lots: 5 × 0.5 = 2.5. Opening
    // orders round to the nearest step, but a partial close rounds down, and the 3 lots left stay
    // on the same ticket.
    const model::TradeExecution e = adapter->close_position_partial_ref("AAPL", 0.5, "tdl-8-1");
    ASSERT_TRUE(e.success) << e.message;
    EXPECT_DOUBLE_EQ(2.0, e.filled_quantity);  // whole lots: 2.5 goes down to 2, never up
    EXPECT_DOUBLE_EQ(3.0, chain.state()["positions"][0]["volume"].get<double>());
}

// One refusal with the failure kind and message expected. The number of sends tells who refused: 1
// when the order reached the server, 0 when the adapter stopped it first.
struct RefusalRow {
    const char* what;
    Json scenario;
    std::string symbol;
    double quantity;
    std::string broker_ref;
    OrderFailure failure;
    std::string message;
    std::size_t sends;
};

TEST(Mt5AdapterOrders, RefusalsCarryTheirFailureKind) {
    // A requote and too many requests are temporary; lack of money and a disabled symbol are
    // rejections. The last reference has 33 characters, more than the comment field takes. It is
    // refused and not shortened, since a shortened text would no longer equal the reference looked
    // up later.
    const RefusalRow rows[] = {
        {"a requote", Json{{"faults", Json::array({{{"call", "order_send"}, {"retcode", 10004}}})}}, "AAPL", 1, "",
         OrderFailure::temporary, "Requote", 1},
        {"no money", Json{{"account", {{"balance", 1}}}}, "AAPL", 10, "", OrderFailure::rejected, "Insufficient funds", 1},
        {"too many requests", Json{{"faults", Json::array({{{"call", "order_send"}, {"retcode", 10024}}})}}, "AAPL", 1, "",
         OrderFailure::temporary, "Too many requests", 1},
        {"a disabled symbol", Json::object(), "TWTR", 1, "", OrderFailure::rejected, "Trading disabled", 1},
        {"an unknown ticker", Json::object(), "ZZZZ", 1, "", OrderFailure::rejected, "Symbol ZZZZ not found", 0},
        {"no quantity", Json::object(), "AAPL", 0, "", OrderFailure::invalid_request, "Quantity must be positive", 0},
        {"a reference longer than a comment", Json::object(), "AAPL", 1, "tdl-123456789012345678901234567-1",
         OrderFailure::invalid_request, "Order reference does not fit the MT5 comment: tdl-123456789012345678901234567-1", 0},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The row is const, so the profile is added to a copy.
        Json scenario = row.scenario;
        scenario["profile"] = "pepperstone";
        AdapterChain chain(scenario);
        auto adapter = chain.connected();
        const model::TradeExecution e =
            adapter->execute_trade_ref(market(row.symbol, OrderAction::BUY, row.quantity), row.broker_ref);
        EXPECT_FALSE(e.success);
        EXPECT_EQ(model::OrderStatus::REJECTED, e.status);
        EXPECT_EQ(row.failure, e.failure) << model::order_failure_name(e.failure);
        EXPECT_EQ(row.message, e.message);
        // Even a temporary failure leaves exactly one send: the adapter reports the kind and does
        // not try again by itself.
        EXPECT_EQ(row.sends, chain.order_sends().size());
        EXPECT_TRUE(chain.state()["positions"].empty());
    }
}

TEST(Mt5AdapterOrders, AnUnsupportedFillingModeFallsBackToOneTheSymbolOffersAndIsCachedAgain) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    // An earlier run cached IOC for the symbol; Pepperstone offers FOK only.
    std::ofstream(chain.config_file()) << R"({"mt5_filling_modes": {"Pepperstone-Demo": {"AAPL.NAS": 1, "AAPL.NAS_name": "IOC"}}})";
    // The adapter is created only after the file has been written. The temporary stream above
    // closes at the end of its statement, so the cached mode is on disk by then.
    auto adapter = chain.connected();
    const model::TradeExecution e = adapter->execute_trade(market("AAPL", OrderAction::BUY, 1));
    ASSERT_TRUE(e.success) << e.message;
    const Json sends = chain.order_sends();
    // The first send is refused with 10030, the code for an unsupported filling mode, and opens
    // nothing. That is why a second send is allowed here, and the single position below confirms
    // it.
    ASSERT_EQ(2u, sends.size());
    EXPECT_EQ(1, sends[0]["args"]["request"]["type_filling"]);
    EXPECT_EQ(10030, sends[0]["retcode"]);
    EXPECT_EQ(0, sends[1]["args"]["request"]["type_filling"]);
    EXPECT_EQ(1u, chain.state()["positions"].size());
    // The entry is stored under the server and then the broker's symbol. The number and the name
    // have to change together, or the file would pair FOK's number with IOC's name.
    const Json file = Json::parse(std::ifstream(chain.config_file()));
    EXPECT_EQ(0, file["mt5_filling_modes"]["Pepperstone-Demo"]["AAPL.NAS"]);
    EXPECT_EQ("FOK", file["mt5_filling_modes"]["Pepperstone-Demo"]["AAPL.NAS_name"]);
    // The next order goes out with the mode that worked.
    ASSERT_TRUE(adapter->execute_trade(market("AAPL", OrderAction::BUY, 1)).success);
    // The third send overall, hence index 2. Had the old mode still been in use, this would be
    // another refused IOC attempt.
    EXPECT_EQ(0, chain.order_sends()[2]["args"]["request"]["type_filling"]);
}

// A requested quantity and the volume that must reach the server for that profile and ticker.
struct VolumeRow {
    const char* profile;
    const char* ticker;
    double quantity;
    double sent;
};

TEST(Mt5AdapterOrders, VolumesAreRoundedToTheSymbolsMinimumStepAndMaximum) {
    // Exact halves go to the even step: 2.5 becomes 2 and 3.5 becomes 4. With a step of 0.1, 0.25
    // is two and a half steps and becomes 0.2. In steps of 0.01, 1.237 becomes 1.24, while 0.004
    // would round to nothing and is raised to the minimum of 0.01.
    const VolumeRow rows[] = {
        {"pepperstone", "AAPL", 2.5, 2}, {"pepperstone", "AAPL", 3.5, 4}, {"generic", "AAPL", 0.004, 0.01},
        {"generic", "AAPL", 1.237, 1.24}, {"pepperstone", "NQ", 0.25, 0.2},
    };
    for (const VolumeRow& row : rows) {
        SCOPED_TRACE(std::string(row.profile) + " " + std::to_string(row.quantity));
        AdapterChain chain(Json{{"profile", row.profile}});
        auto adapter = chain.connected();
        ASSERT_TRUE(adapter->execute_trade(market(row.ticker, OrderAction::BUY, row.quantity)).success);
        EXPECT_NEAR(row.sent, sent_request(chain, 0)["volume"].get<double>(), 1e-9);
    }
    // With the maximum set to 5, an order for 7 is cut to 5 and still succeeds, so a caller has to
    // read the filled quantity and not assume the one it asked for.
    AdapterChain capped(Json{{"profile", "generic"}, {"symbols", Json::array({{{"name", "AAPL"}, {"volume_max", 5}}})}});
    auto adapter = capped.connected();
    ASSERT_TRUE(adapter->execute_trade(market("AAPL", OrderAction::BUY, 7)).success);
    EXPECT_DOUBLE_EQ(5.0, sent_request(capped, 0)["volume"].get<double>());
}

TEST(Mt5AdapterOrders, ABridgeKilledDuringOrderSendIsResolvedByTheReferenceAndNeverSentAgain) {
    // The fault ends the bridge during order_send, after the server has taken the order. The
    // adapter gets no answer although the position exists, and sending again would double it.
    AdapterChain chain(Json{{"profile", "pepperstone"}, {"faults", Json::array({{{"call", "order_send"}, {"exit", true}}})}});
    auto adapter = chain.connected();
    const model::TradeExecution e = adapter->execute_trade_ref(market("NVDA", OrderAction::BUY, 2), "tdl-90-1");
    EXPECT_EQ(1u, chain.order_sends().size());  // exactly one order reached the server
    ASSERT_TRUE(e.success) << e.message;        // and the terminal itself says it was filled
    EXPECT_DOUBLE_EQ(2.0, e.filled_quantity);
    EXPECT_EQ(1u, chain.state()["positions"].size());
    // A later lookup has to reach the same verdict, and it only reads: the number of sends is
    // still 1 afterwards.
    const auto fate = adapter->find_order("tdl-90-1");
    ASSERT_TRUE(fate);
    EXPECT_EQ(model::BrokerOrderState::filled, fate->state);
    EXPECT_EQ(1u, chain.order_sends().size());
}

TEST(Mt5AdapterOrders, ABridgeKilledDuringACloseIsResolvedAndNoTicketIsClosedTwice) {
    AdapterChain chain(Json{{"profile", "generic"},
                            {"positions", Json::array({ticket("AAPL", "buy", 1, 180), ticket("AAPL", "buy", 1, 181)})},
                            {"faults", Json::array({{{"call", "order_send"}, {"exit", true}}})}});
    auto adapter = chain.connected();
    // The first ticket's close loses its answer and the second runs normally. The total of 2.0
    // therefore adds a volume found by lookup to one confirmed directly.
    const model::TradeExecution e = adapter->close_position_ref("AAPL", std::nullopt, "tdl-91-1");
    ASSERT_TRUE(e.success) << e.message;
    EXPECT_DOUBLE_EQ(2.0, e.filled_quantity);
    EXPECT_EQ(2u, chain.order_sends().size());  // one per ticket, the first answered by the terminal's history
    EXPECT_TRUE(chain.state()["positions"].empty());
}

TEST(Mt5AdapterOrders, AnUnresolvedCloseStopsBeforeTheNextTicket) {
    // Two faults together: the bridge ends during the send, and the deal history that would settle
    // the question cannot be read either.
    AdapterChain chain(Json{{"profile", "generic"},
                            {"positions", Json::array({ticket("AAPL", "buy", 1, 180), ticket("AAPL", "buy", 1, 181)})},
                            {"faults", Json::array({{{"call", "order_send"}, {"exit", true}},
                                                    {{"call", "history_deals_get"}, {"fail", {-1, "Terminal: Call failed"}}}})}});
    auto adapter = chain.connected();
    const model::TradeExecution e = adapter->close_position_ref("AAPL", std::nullopt, "tdl-92-1");
    EXPECT_FALSE(e.success);
    EXPECT_EQ(OrderFailure::outcome_unknown, e.failure);
    // The second ticket is left alone. While nobody knows whether the first close went through,
    // another send would build on an unknown position.
    EXPECT_EQ(1u, chain.order_sends().size());
}

TEST(Mt5AdapterOrders, WithoutAReferenceAnUnknownOutcomeStaysUnknown) {
    // The same fault as in the test with tdl-90-1, but the order carries no reference, so there is
    // nothing to search the history for. The adapter says the outcome is unknown and does not
    // guess from the open positions.
    AdapterChain chain(Json{{"profile", "pepperstone"}, {"faults", Json::array({{{"call", "order_send"}, {"exit", true}}})}});
    auto adapter = chain.connected();
    const model::TradeExecution e = adapter->execute_trade(market("NVDA", OrderAction::BUY, 2));
    EXPECT_FALSE(e.success);
    EXPECT_EQ(OrderFailure::outcome_unknown, e.failure);
    EXPECT_EQ(1u, chain.order_sends().size());
}

// Keeps every settlement it is told of. The mutex covers the writes; the test reads the list
// unlocked after the order call has returned, so it depends on the settlement being delivered
// before that.
class Settlements final : public model::OrderSettlementListener {
public:
    void on_order_settled(const model::BrokerOrderFate& fate) override {
        std::lock_guard lock(mutex);
        fates.push_back(fate);
    }
    std::mutex mutex;
    std::vector<model::BrokerOrderFate> fates;
};

TEST(Mt5AdapterOrders, APartialFillIsReportedAsWhatWasFilledAndSettlesOnce) {
    // The simulator fills 0.4 of the 1 lot ordered.
    AdapterChain chain(Json{{"profile", "generic"}, {"faults", Json::array({{{"call", "order_send"}, {"fill_volume", 0.4}}})}});
    auto adapter = chain.connected();
    auto listener = std::make_shared<Settlements>();
    adapter->set_settlement_listener(listener);
    const model::TradeExecution e = adapter->execute_trade_ref(market("AAPL", OrderAction::BUY, 1), "tdl-55-1");
    ASSERT_TRUE(e.success) << e.message;
    EXPECT_EQ(model::OrderStatus::PARTIALLY_FILLED, e.status);
    EXPECT_DOUBLE_EQ(0.4, e.filled_quantity);
    EXPECT_EQ(1u, chain.order_sends().size());  // the rest is not sent again
    ASSERT_EQ(1u, listener->fates.size());
    EXPECT_EQ("tdl-55-1", listener->fates[0].broker_ref);
    // The state is cancelled because the other 0.6 is dropped and the order is over. A listener
    // must therefore read filled_quantity too: cancelled does not mean that nothing was traded.
    EXPECT_EQ(model::BrokerOrderState::cancelled, listener->fates[0].state);
    EXPECT_DOUBLE_EQ(1.0, listener->fates[0].quantity);
    EXPECT_DOUBLE_EQ(0.4, listener->fates[0].filled_quantity);
    // Passing null detaches the listener. The test's own shared_ptr keeps it alive, so its count
    // can still be read after the next order.
    adapter->set_settlement_listener(nullptr);
    ASSERT_TRUE(adapter->execute_trade_ref(market("AAPL", OrderAction::BUY, 1), "tdl-56-1").success);
    EXPECT_EQ(1u, listener->fates.size());
}

TEST(Mt5AdapterOrders, ClosingAFlatTickerFails) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    const model::TradeExecution e = adapter->close_position("AAPL");
    EXPECT_FALSE(e.success);
    EXPECT_EQ("No position found for AAPL", e.message);
    // The adapter itself turns this down, with nothing sent, so it is an invalid request and not a
    // rejection by the broker.
    EXPECT_EQ(OrderFailure::invalid_request, e.failure);
    EXPECT_TRUE(chain.order_sends().empty());
}

TEST(Mt5AdapterOrders, EmergencyLiquidationCancelsClosesAndReportsWhatIsLeft) {
    // One long, one short and one pending order. The fault is tied to MSFT.NAS, so its close fails
    // while the rest goes through, which shows that one refusal does not stop the liquidation.
    AdapterChain chain(Json{
        {"profile", "pepperstone"},
        {"positions", Json::array({ticket("AAPL.NAS", "buy", 2, 180), ticket("MSFT.NAS", "sell", 1, 400)})},
        {"orders", Json::array({{{"symbol", "AAPL.NAS"}, {"type", "buy_limit"}, {"volume", 1}, {"price", 100.0}}})},
        {"faults", Json::array({{{"call", "order_send"}, {"symbol", "MSFT.NAS"}, {"retcode", 10006}}})}});
    auto adapter = chain.connected();
    const model::EmergencyLiquidationResult r = adapter->emergency_liquidate_all();
    EXPECT_TRUE(r.success);  // one position was closed
    EXPECT_EQ(1, r.orders_cancelled);
    EXPECT_EQ(1, r.positions_closed);
    // The failed close leaves two entries: the refusal with its code, then a summary of the
    // symbols still open. Both use the broker's names. Since success is true at the same time, a
    // caller has to look at the errors to learn whether everything is flat.
    EXPECT_EQ((std::vector<std::string>{"MSFT.NAS: Error 10006", "Posiciones sin cerrar: ['MSFT.NAS']"}), r.errors);
    EXPECT_TRUE(r.timestamp);
    const Json state = chain.state();
    ASSERT_EQ(1u, state["positions"].size());
    EXPECT_EQ("MSFT.NAS", state["positions"][0]["symbol"]);
    EXPECT_TRUE(state["orders"].empty());
    // Cancelling a pending order in MT5 is itself an order_send, so cancellations and closes can
    // share this list, and the index depends on the order in which they are sent.
    EXPECT_EQ("QUIBEX EMERGENCY CLOSE", chain.order_sends()[1]["args"]["request"]["comment"]);
}

TEST(Mt5AdapterOrders, PlaceOrderGivesTheKeyedResult) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    // The type LIMIT and the price of 150 do not produce a resting order: a fill price and a
    // position are there at once. The side is given in lower case here and in upper case below,
    // and both must work.
    const model::OrderResult ok = adapter->place_order("AAPL", "buy", 1, "LIMIT", 150.0);
    EXPECT_TRUE(ok.succeeded());
    EXPECT_TRUE(ok.error.is_null());
    EXPECT_TRUE(ok.fill_price.has_value());
    EXPECT_EQ(1u, chain.state()["positions"].size());  // a market deal all the same
    // A refusal arrives in the result's error and failure fields and not as an exception, with the
    // same message and kind that execute_trade_ref gives for this ticker.
    const model::OrderResult refused = adapter->place_order("TWTR", "SELL", 1);
    EXPECT_FALSE(refused.succeeded());
    EXPECT_EQ("Trading disabled", refused.error.value_or(""));
    EXPECT_EQ(OrderFailure::rejected, refused.failure);
}

}  // namespace
}  // namespace tandrel::brokers::mt5::testing
