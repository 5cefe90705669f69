// One instruction over two brokers: the multi-broker adapter sends the signal's order to each
// broker under one reference, the journal keeps each broker's part, and neither a failure nor an
// unknown outcome on one broker sends the order again on either; a restart asks each broker for
// its own part. Each broker counts the orders it received per signal.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "../app/app_test_support.h"
#include "journal/instruction_journal.h"
#include "journalled_poller_fixture.h"
#include "poller_sim_fixture.h"
#include "referencing_multi_broker.h"

namespace tandrel::signals::test {
namespace {

using journal::OutcomeKind;
using model::BrokerOrderState;
using model::OrderFailure;

constexpr long long kSignalId = 9;
// This one reference must agree everywhere: it is journalled before a restart, carried by the
// scripted fates and used to pick the order whose parts are checked.
const std::string kRef = "tdl-9-1";
// 100,000 x 5 % / 190 = 26 whole shares; 5,000 x 5 % / 190 = 1.315789 in fractional mode.
constexpr double kIbkrShares = 26.0;
// 250 / 190 is 1.3157894..., cut here to six decimals. The error of about 0.0000005 fits within
// the 1e-6 tolerance of the checks; an exact comparison would fail.
constexpr double kMt5Shares = 1.315789;
const char* kTimeout = "Timeout: orden enviada al broker, resultado desconocido";

Json buy_signal() {
    return Json{{"id", kSignalId}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.05}, {"current_price", 190.0}};
}

// A price is set only when something filled, so working and not_found fates carry none. The broker
// name says whose part the fate settles, since both parts share one reference.
model::BrokerOrderFate fate(const std::string& broker, BrokerOrderState state, double filled = 0.0) {
    model::BrokerOrderFate f;
    f.state = state;
    f.broker_ref = kRef;
    f.broker = broker;
    f.side = "BUY";
    f.filled_quantity = filled;
    if (filled > 0.0) f.average_price = 190.0;
    return f;
}

struct Part {
    std::string broker;
    OutcomeKind kind;
    double filled = 0.0;
};

// The run before the restart: the instruction, each part's outcome as given, the report.
void journal_before(journal::InstructionJournal& j, const std::vector<Part>& parts, bool reported) {
    // The instruction goes in before its parts, and an empty parts list leaves it with no outcome,
    // as a crash mid-signal does. A failing ASSERT returns from this helper only; the calling test
    // carries on.
    ASSERT_EQ(j.record_instruction({kSignalId, "multi", model::OrderAction::BUY, "AAPL", 26.0, kRef, "BUY"}), "");
    for (const Part& p : parts) {
        const std::optional<double> price = p.filled > 0.0 ? std::optional<double>(190.0) : std::nullopt;
        ASSERT_EQ(j.record_outcome({kRef, p.kind, p.filled, price, "", "", p.broker}), "");
    }
    if (reported) ASSERT_EQ(j.record_reported(kRef), "");
}

// The rows fill these fields by position, so a field added in the middle shifts the values after
// it. The optional quantities and parts_after skip their check when left unset or empty.
struct MultiCase {
    const char* name;
    std::function<void(ReferencingMultiBroker&)> script;
    // Journalled before the run (a restart); none: a fresh signal.
    std::optional<std::vector<Part>> before;
    bool reported_before = false;
    int polls = 3;
    // Settled after the poll of that index (0-based).
    std::map<int, model::BrokerOrderFate> settlements;
    // Expected
    int ibkr_orders = 0;
    int mt5_orders = 0;
    int failure_reports = 0;
    int success_reports = 0;
    bool marked = false;
    // Can be less than the tally: a part that fills after the report is booked but not reported,
    // as with 26 reported against 27.315789 held.
    std::optional<double> reported_quantity = std::nullopt;
    std::optional<double> tally = std::nullopt;
    // Each broker's part in the journal after the run.
    std::map<std::string, OutcomeKind> parts_after = {};
};

void PrintTo(const MultiCase& c, std::ostream* os) { *os << c.name; }

class MultiBrokerInstruction : public JournalledPollerTest<kSignalId>, public ::testing::WithParamInterface<MultiCase> {
protected:
    ReferencingMultiBroker broker;
};

TEST_P(MultiBrokerInstruction, EachBrokerGetsTheOrderOnce) {
    const MultiCase& c = GetParam();
    broker.ibkr->set_balance(100000.0);
    broker.mt5->set_balance(5000.0);
    broker.ibkr->set_quote("AAPL", 190.0);
    broker.mt5->set_quote("AAPL", 190.0);
    // This journal handle is a temporary, dropped at the end of the statement, before the poller's
    // journal is opened below. An empty list still counts as a restart, since the condition tests
    // the optional and not its size.
    if (c.before) journal_before(*open_journal(), *c.before, c.reported_before);
    if (c.script) c.script(broker);
    SignalPollerOptions options;
    // The options are moved into the poller, so this second pointer is kept to read the parts
    // after the run.
    auto journal = open_journal();
    options.journal = journal;
    auto poller = make_poller(broker, std::move(options));
    queue(buy_signal());

    poller->startup_sync_and_recovery();
    for (int poll = 0; poll < c.polls; ++poll) {
        poller->poll_once();
        // A settlement at index 0 of 3 polls leaves two more polls in which a second order or
        // report would show.
        if (const auto it = c.settlements.find(poll); it != c.settlements.end()) broker.settle(it->second);
    }

    // A refused order counts as received, one that failed with not_connected does not: the row
    // where mt5 refuses expects 1 and 1, the row where ibkr is down expects 0 and 1.
    EXPECT_EQ(broker.received_for("ibkr", kSignalId), c.ibkr_orders);
    EXPECT_EQ(broker.received_for("mt5", kSignalId), c.mt5_orders);
    EXPECT_EQ(reports_with_success(false), c.failure_reports);
    EXPECT_EQ(reports_with_success(true), c.success_reports);
    EXPECT_EQ(marked(), c.marked);
    if (c.reported_quantity) {
        for (const Json& r : executions()) {
            if (r["success"] == true) EXPECT_NEAR(r["quantity"].get<double>(), *c.reported_quantity, 1e-6);
        }
    }
    if (c.tally) {
        const auto it = poller->local_positions().find("AAPL");
        ASSERT_NE(it, poller->local_positions().end());
        EXPECT_NEAR(it->second, *c.tally, 1e-6);
    }
    std::map<std::string, OutcomeKind> parts;
    for (const journal::InstructionState& order : journal->instructions_of(kSignalId)) {
        if (order.order_ref != kRef) continue;
        EXPECT_EQ(order.broker, "multi");
        for (const journal::BrokerPart& part : order.parts) parts[part.outcome.broker] = part.outcome.kind;
    }
    // Whole maps are compared, so a part from a broker that should have none fails too.
    if (!c.parts_after.empty()) EXPECT_EQ(parts, c.parts_after);
}

// The last lambda turns the case names into test names, so each must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiBrokerInstruction,
    ::testing::Values(
        MultiCase{"both_fill_one_report_each_part_journalled", nullptr, std::nullopt, false, 3, {}, 1, 1, 0, 1, true,
                  kIbkrShares + kMt5Shares, kIbkrShares + kMt5Shares,
                  {{"ibkr", OutcomeKind::executed}, {"mt5", OutcomeKind::executed}}},
        MultiCase{"one_broker_refuses_the_other_fills_nothing_sent_again",
                  [](ReferencingMultiBroker& b) { b.fail_next("mt5", OrderFailure::rejected, "Invalid volume", 5); },
                  std::nullopt, false, 3, {}, 1, 1, 0, 1, true, kIbkrShares, kIbkrShares,
                  {{"ibkr", OutcomeKind::executed}, {"mt5", OutcomeKind::refused}}},
        MultiCase{"one_broker_times_out_and_fills_later_no_second_order_no_second_report",
                  [](ReferencingMultiBroker& b) { b.fail_next("mt5", OrderFailure::outcome_unknown, kTimeout); },
                  std::nullopt, false, 3, {{0, fate("mt5", BrokerOrderState::filled, kMt5Shares)}}, 1, 1, 0, 1, true,
                  kIbkrShares, kIbkrShares + kMt5Shares,
                  {{"ibkr", OutcomeKind::executed}, {"mt5", OutcomeKind::executed}}},
        MultiCase{"one_broker_down_the_other_fills",
                  [](ReferencingMultiBroker& b) { b.fail_next("ibkr", OrderFailure::not_connected, "Not connected", 5); },
                  std::nullopt, false, 3, {}, 0, 1, 0, 1, true, kMt5Shares, kMt5Shares,
                  {{"ibkr", OutcomeKind::not_reached}, {"mt5", OutcomeKind::executed}}},
        MultiCase{"neither_reached_is_sent_again_at_the_next_poll",
                  [](ReferencingMultiBroker& b) {
                      // No count is given here, unlike the 5 in the row above. The row expects one
                      // failure report, then one order at each broker and one success report for
                      // 26 + 1.315789 = 27.315789 shares.
                      b.fail_next("ibkr", OrderFailure::not_connected, "Not connected");
                      b.fail_next("mt5", OrderFailure::not_connected, "Not connected");
                  },
                  std::nullopt, false, 3, {}, 1, 1, 1, 1, true, kIbkrShares + kMt5Shares},
        MultiCase{"unknown_on_one_not_reached_on_the_other_is_never_sent_again",
                  [](ReferencingMultiBroker& b) {
                      b.fail_next("ibkr", OrderFailure::not_connected, "Not connected");
                      // The unknown part decides: mt5 may hold the order, so the instruction is
                      // not repeated even for ibkr, which never got it. One failure report goes
                      // out and the signal stays unmarked.
                      b.fail_next("mt5", OrderFailure::outcome_unknown, kTimeout);
                  },
                  std::nullopt, false, 3, {}, 0, 1, 1, 0, false, std::nullopt, std::nullopt,
                  {{"ibkr", OutcomeKind::not_reached}, {"mt5", OutcomeKind::unknown}}},
        MultiCase{"restart_after_a_crash_mid_signal_each_broker_asked_the_filled_one_booked",
                  [](ReferencingMultiBroker& b) {
                      // Only ibkr has a scripted fate. The row's empty parts list means neither
                      // outcome was journalled, so both brokers are asked: ibkr's 26 shares are
                      // booked and mt5 ends as not_reached.
                      b.set_fate("ibkr", kRef, fate("ibkr", BrokerOrderState::filled, kIbkrShares));
                  },
                  std::vector<Part>{}, false, 2, {}, 0, 0, 0, 1, true, kIbkrShares, kIbkrShares,
                  {{"ibkr", OutcomeKind::executed}, {"mt5", OutcomeKind::not_reached}}},
        MultiCase{"restart_after_a_crash_neither_broker_holds_it_sent_as_new", nullptr, std::vector<Part>{}, false, 2,
                  {}, 1, 1, 0, 1, true, kIbkrShares + kMt5Shares},
        MultiCase{"restart_one_broker_without_answer_nothing_sent",
                  [](ReferencingMultiBroker& b) { b.set_fate("ibkr", kRef, std::nullopt); }, std::vector<Part>{}, false,
                  3, {}, 0, 0, 0, 0, false, std::nullopt, std::nullopt,
                  {{"ibkr", OutcomeKind::unknown}, {"mt5", OutcomeKind::not_reached}}},
        MultiCase{"restart_filled_part_not_asked_again_unknown_part_still_working",
                  [](ReferencingMultiBroker& b) {
                      // A trap: the journal already has ibkr's part as executed, and this
                      // not_found would contradict it if the broker were asked again. The row
                      // still expects executed and 26 shares reported.
                      b.set_fate("ibkr", kRef, fate("ibkr", BrokerOrderState::not_found));
                      // Still working at start-up, then filled after the second poll: the tally
                      // grows to 27.315789 while the single report stays at 26.
                      b.set_fate("mt5", kRef, fate("mt5", BrokerOrderState::working));
                  },
                  std::vector<Part>{{"ibkr", OutcomeKind::executed, kIbkrShares}, {"mt5", OutcomeKind::unknown}}, false,
                  3, {{1, fate("mt5", BrokerOrderState::filled, kMt5Shares)}}, 0, 0, 0, 1, true, kIbkrShares,
                  kIbkrShares + kMt5Shares, {{"ibkr", OutcomeKind::executed}, {"mt5", OutcomeKind::executed}}},
        MultiCase{"restart_part_filled_after_the_report_is_booked_without_a_second_report",
                  [](ReferencingMultiBroker& b) {
                      // The report went out before the restart, so this fill changes only the
                      // journal and the tally: no success report is expected, yet the tally must
                      // reach 27.315789.
                      b.set_fate("mt5", kRef, fate("mt5", BrokerOrderState::filled, kMt5Shares));
                  },
                  std::vector<Part>{{"ibkr", OutcomeKind::executed, kIbkrShares}, {"mt5", OutcomeKind::unknown}}, true,
                  2, {}, 0, 0, 0, 0, true, std::nullopt, kIbkrShares + kMt5Shares,
                  {{"ibkr", OutcomeKind::executed}, {"mt5", OutcomeKind::executed}}}),
    [](const ::testing::TestParamInfo<MultiCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel::signals::test
