// One order per instruction: what the poller does with each failure kind the adapter names, how
// it settles at start-up the journalled orders whose outcome it does not know, and how it books
// an order that settles late. The broker counts the orders it received per signal.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "../app/app_test_support.h"
#include "journal/instruction_journal.h"
#include "journal/order_ref.h"
#include "journalled_poller_fixture.h"
#include "poller_sim_fixture.h"
#include "referencing_broker.h"

namespace tandrel::signals::test {
namespace {

using model::BrokerOrderState;
using model::OrderFailure;

constexpr long long kSignalId = 7;
// The fate helper always uses this reference; a row about a later order must overwrite broker_ref,
// as the one for tdl-7-2 does.
const std::string kFirstRef = "tdl-7-1";

// The quantity stays 5 whatever has filled, so a cancelled fate with 2.0 at 190.4 reads as 2 of 5
// shares bought before the rest was cancelled.
model::BrokerOrderFate fate(BrokerOrderState state, double filled = 0.0, std::optional<double> price = std::nullopt) {
    model::BrokerOrderFate f;
    f.state = state;
    f.broker_ref = kFirstRef;
    f.side = "BUY";
    f.quantity = 5.0;
    f.filled_quantity = filled;
    f.average_price = price;
    return f;
}

Json buy_signal() {
    return Json{{"id", kSignalId}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.05}, {"current_price", 190.0}};
}
// Both sell signals act on the 30 MSFT shares the test gives the broker; this one carries a
// fraction, not a share count.
Json partial_sell_signal() {
    return Json{{"id", kSignalId}, {"action", "SELL_PARTIAL"}, {"symbol", "MSFT"}, {"sell_percentage", 0.5}};
}
Json full_sell_signal() { return Json{{"id", kSignalId}, {"action", "SELL"}, {"symbol", "MSFT"}}; }

// The journal before the run: the signal's first order sent, its outcome as given (none: open).
void journal_first_order(journal::InstructionJournal& j, std::optional<journal::OutcomeKind> outcome,
                         bool reported = false) {
    // The journalled order is for 5 AAPL whatever signal the row queues, so a row with a journal
    // goes with the buy signal or with none.
    ASSERT_EQ(j.record_instruction({kSignalId, "ibkr", model::OrderAction::BUY, "AAPL", 5.0, kFirstRef, "BUY"}), "");
    if (outcome) {
        // The fill of 5 at 191.5 is fixed, so this branch suits only an executed outcome, the one
        // value the rows pass.
        ASSERT_EQ(j.record_outcome({kFirstRef, *outcome, 5.0, 191.5, "", "Order filled"}), "");
    } else {
        // With no outcome given, the order is not left bare: an unknown outcome with nothing
        // filled is written, and start-up then has to ask the broker about it.
        ASSERT_EQ(j.record_outcome({kFirstRef, journal::OutcomeKind::unknown, 0.0, std::nullopt, "outcome_unknown",
                                    "Timeout"}),
                  "");
    }
    if (reported) ASSERT_EQ(j.record_reported(kFirstRef), "");
}

// Rows fill the fields by position. The expected counts have no defaults, so a row cut short would
// expect zeros and an unmarked signal; the optionals skip their check when unset.
struct OrderCase {
    const char* name;
    // A null Json queues nothing: the server does not offer the signal as pending, and the poller
    // has only its journal to go by.
    Json signal;
    std::function<void(ReferencingBroker&)> script;
    std::function<void(journal::InstructionJournal&)> journal_before;
    int polls;
    // Settled after the poll of that index (0-based), handed over by the listener.
    std::map<int, model::BrokerOrderFate> settlements;
    // Expected
    int orders_received;
    int failure_reports;
    int success_reports;
    bool marked;
    std::optional<double> reported_quantity = std::nullopt;
    std::optional<double> reported_price = std::nullopt;
    // The engine's tally of the signal's symbol after the polls.
    std::optional<double> tally = std::nullopt;
};

// The order fills 2 of its shares and the adapter cancels the rest at its wait's bound.
void fill_two_then_cancel_the_rest(ReferencingBroker& b) {
    // The hook answers success with 2 shares whatever quantity was asked, so the partial fill
    // counts as an executed order. The row using it then settles the same 2 shares twice as
    // cancelled and still expects one report and a tally of 2, not 4 or 6.
    b.set_order_result_hook([](const OrderCall& call) -> std::optional<model::OrderResult> {
        model::OrderResult r;
        r.success = true;
        r.fill_price = 190.4;
        r.filled_quantity = 2.0;
        r.message = "Partially filled 2.0/" + std::to_string(call.quantity) + " " + call.symbol;
        r.status = std::string("PARTIALLY_FILLED");
        r.order_id = "T1";
        return r;
    });
}

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OneOrderPerInstruction : public JournalledPollerTest<kSignalId>, public ::testing::WithParamInterface<OrderCase> {
protected:
    ReferencingBroker broker;
};

TEST_P(OneOrderPerInstruction, OrdersReportsAndMark) {
    const OrderCase& c = GetParam();
    broker.set_position("MSFT", 30, 50.0, 50.0);
    broker.set_quote("AAPL", 190.0);
    if (c.journal_before) {
        // The run before the restart.
        const auto before = open_journal();
        // The handle is released at the end of this block, ahead of the open_journal call that
        // gives the poller its own.
        c.journal_before(*before);
    }
    if (c.script) c.script(broker);
    SignalPollerOptions options;
    // Keeps the partial-close rows from waiting between tries.
    options.partial_close_retry_pause = std::chrono::milliseconds(0);
    options.journal = open_journal();
    auto poller = make_poller(broker, std::move(options));
    if (!c.signal.is_null()) queue(c.signal);

    poller->startup_sync_and_recovery();
    // Late settlements reach the poller through this listener, so its absence is caught here and
    // not as a puzzling miscount in the settlement rows.
    EXPECT_TRUE(broker.has_listener());
    for (int poll = 0; poll < c.polls; ++poll) {
        poller->poll_once();
        // The late_settlement row delivers the same fill after polls 0 and 1. Only the first may
        // be booked, which leaves one success report and a tally of 2 shares.
        if (const auto it = c.settlements.find(poll); it != c.settlements.end()) broker.settle(it->second);
    }

    // Counts orders that reached the broker: three not_connected failures followed by a fill give
    // 1, and a timed-out order also gives 1, because the broker may be working it.
    EXPECT_EQ(broker.received_for(kSignalId), c.orders_received);
    EXPECT_EQ(reports_with_success(false), c.failure_reports);
    EXPECT_EQ(reports_with_success(true), c.success_reports);
    EXPECT_EQ(marked(), c.marked);
    if (c.reported_quantity || c.reported_price) {
        // Starts as null, so the is_object check fails when no success report came. With several,
        // the last is kept; the count check above catches the extra ones.
        Json success;
        for (const Json& r : executions()) {
            if (r["success"] == true) success = r;
        }
        ASSERT_TRUE(success.is_object());
        if (c.reported_quantity) EXPECT_EQ(success["quantity"], *c.reported_quantity);
        if (c.reported_price) EXPECT_EQ(success["execution_price"], *c.reported_price);
    }
    if (c.tally) {
        // A row without a signal looks up AAPL, the journalled symbol; calling value on a null
        // Json would throw.
        const auto it = poller->local_positions().find(c.signal.is_null() ? "AAPL" : c.signal.value("symbol", ""));
        ASSERT_NE(it, poller->local_positions().end());
        EXPECT_DOUBLE_EQ(it->second, *c.tally);
    }
}

// At namespace scope, so the script lambdas can use it without a capture.
const char* kTimeout = "Timeout: orden enviada al broker, resultado desconocido";

// Rows with a null journal_before start fresh, the others as after a restart. A timed-out order
// leaves the signal unmarked until its outcome is known, while a rejected one is reported and
// marked. The reject row scripts five failures, so a repeated order would be refused too and show
// as a count above 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneOrderPerInstruction,
    ::testing::Values(
        OrderCase{"partial_close_timing_out_is_not_sent_again", partial_sell_signal(),
                  [](ReferencingBroker& b) { b.fail_next(OrderFailure::outcome_unknown, kTimeout); }, nullptr, 3, {},
                  1, 1, 0, false},
        OrderCase{"full_close_timing_out_is_not_sent_again", full_sell_signal(),
                  [](ReferencingBroker& b) { b.fail_next(OrderFailure::outcome_unknown, kTimeout); }, nullptr, 3, {},
                  1, 1, 0, false},
        OrderCase{"reject_is_reported_once_and_marked", buy_signal(),
                  [](ReferencingBroker& b) { b.fail_next(OrderFailure::rejected, "Order rejected (201)", 5); },
                  nullptr, 3, {}, 1, 1, 0, true},
        OrderCase{"not_connected_is_tried_at_the_next_poll_and_reported_once", buy_signal(),
                  [](ReferencingBroker& b) { b.fail_next(OrderFailure::not_connected, "Not connected to IBKR", 3); },
                  nullptr, 5, {}, 1, 1, 1, true},
        OrderCase{"journalled_unknown_found_filled", buy_signal(),
                  [](ReferencingBroker& b) { b.set_fate(kFirstRef, fate(BrokerOrderState::filled, 5.0, 191.5)); },
                  [](journal::InstructionJournal& j) { journal_first_order(j, std::nullopt); }, 2, {}, 0, 0, 1, true,
                  5.0, 191.5, 5.0},
        OrderCase{"journalled_unknown_not_found_is_executed_as_new", buy_signal(), nullptr,
                  [](journal::InstructionJournal& j) { journal_first_order(j, std::nullopt); }, 2, {}, 1, 0, 1, true},
        OrderCase{"journalled_unknown_still_working_then_filled", buy_signal(),
                  [](ReferencingBroker& b) { b.set_fate(kFirstRef, fate(BrokerOrderState::working)); },
                  [](journal::InstructionJournal& j) { journal_first_order(j, std::nullopt); }, 3,
                  {{0, fate(BrokerOrderState::filled, 5.0, 191.5)}}, 0, 0, 1, true, 5.0, 191.5},
        OrderCase{"journalled_unknown_without_answer_stays_unknown", buy_signal(),
                  [](ReferencingBroker& b) { b.set_fate(kFirstRef, std::nullopt); },
                  [](journal::InstructionJournal& j) { journal_first_order(j, std::nullopt); }, 3, {}, 0, 0, 0,
                  false},
        OrderCase{"late_settlement_is_reported_once", buy_signal(),
                  [](ReferencingBroker& b) { b.fail_next(OrderFailure::outcome_unknown, kTimeout); }, nullptr, 4,
                  {{0, fate(BrokerOrderState::filled, 2.0, 190.4)}, {1, fate(BrokerOrderState::filled, 2.0, 190.4)}},
                  1, 1, 1, true, 2.0, 190.4, 2.0},
        OrderCase{"partial_fill_at_the_bound_is_reported_once_with_the_part_filled", buy_signal(),
                  fill_two_then_cancel_the_rest, nullptr, 3,
                  {{0, fate(BrokerOrderState::cancelled, 2.0, 190.4)}, {1, fate(BrokerOrderState::cancelled, 2.0, 190.4)}},
                  1, 0, 1, true, 2.0, 190.4, 2.0},
        OrderCase{"partial_fill_with_the_cancel_unconfirmed_is_reported_when_it_settles", buy_signal(),
                  [](ReferencingBroker& b) { b.fail_next(OrderFailure::outcome_unknown, kTimeout); }, nullptr, 3,
                  {{0, fate(BrokerOrderState::cancelled, 2.0, 190.4)}}, 1, 1, 1, true, 2.0, 190.4, 2.0},
        OrderCase{"an_order_executed_after_the_signals_report_is_not_reported_again", Json(),
                  [](ReferencingBroker& b) {
                      // The helper fills in the first order's reference, so it is replaced below;
                      // these 3 shares at 192 belong to the second order.
                      model::BrokerOrderFate second = fate(BrokerOrderState::filled, 3.0, 192.0);
                      second.broker_ref = "tdl-7-2";
                      b.set_fate("tdl-7-2", second);
                  },
                  [](journal::InstructionJournal& j) {
                      // The first order is executed and reported, the next is journalled with no
                      // outcome at all. Start-up can learn from the broker that it filled, but the
                      // signal has had its report: the row expects none, only the mark.
                      journal_first_order(j, journal::OutcomeKind::executed, true);
                      ASSERT_EQ(j.record_instruction({kSignalId, "ibkr", model::OrderAction::BUY, "AAPL", 3.0, "tdl-7-2",
                                                      "BUY"}),
                                "");
                  },
                  2, {}, 0, 0, 0, true},
        OrderCase{"journalled_executed_and_reported_is_only_marked", buy_signal(), nullptr,
                  [](journal::InstructionJournal& j) { journal_first_order(j, journal::OutcomeKind::executed, true); },
                  2, {}, 0, 0, 0, true},
        OrderCase{"journalled_executed_unreported_is_reported_once", buy_signal(), nullptr,
                  [](journal::InstructionJournal& j) { journal_first_order(j, journal::OutcomeKind::executed); }, 2,
                  {}, 0, 0, 1, true, 5.0, 191.5},
        OrderCase{"journalled_executed_unreported_no_longer_pending_is_reported_once", Json(), nullptr,
                  [](journal::InstructionJournal& j) { journal_first_order(j, journal::OutcomeKind::executed); }, 2,
                  {}, 0, 0, 1, true, 5.0, 191.5},
        OrderCase{"journalled_working_no_longer_pending_is_reported_when_filled", Json(),
                  [](ReferencingBroker& b) { b.set_fate(kFirstRef, fate(BrokerOrderState::working)); },
                  [](journal::InstructionJournal& j) { journal_first_order(j, std::nullopt); }, 3,
                  {{0, fate(BrokerOrderState::filled, 5.0, 191.5)}}, 0, 0, 1, true, 5.0, 191.5, 5.0}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel::signals::test
