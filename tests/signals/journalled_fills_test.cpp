// The tally after a signal booked from the journal's executed orders (a late settlement, the
// start-up reconciliation): it must end where the call that placed the orders would have left it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "journal/journal_records.h"
#include "signals/journalled_fills.h"

namespace tandrel::signals {
namespace {

using journal::InstructionState;
using journal::OutcomeKind;
using model::OrderAction;

InstructionState order(OrderAction side, const std::string& symbol, double quantity, OutcomeKind kind, double filled,
                       std::string signal_action = {}) {
    InstructionState s;
    s.signal_id = 9;
    s.order_ref = "tdl-9-1";
    s.instruction = journal::InstructionRecord{9, "ibkr", side, symbol, quantity, "tdl-9-1", {}, signal_action};
    s.outcome = journal::OutcomeRecord{9, "ibkr", "tdl-9-1", kind, filled, 100.0, "", "", {}};
    return s;
}

struct TallyCase {
    const char* name;
    Action action;
    std::optional<double> tally_before;  // of AAPL
    std::vector<InstructionState> orders;
    std::optional<double> tally_after;   // none: no entry
};

void PrintTo(const TallyCase& c, std::ostream* os) { *os << c.name; }

class JournalledFills : public ::testing::TestWithParam<TallyCase> {};

TEST_P(JournalledFills, MoveTheTallyAsAnImmediateFill) {
    const TallyCase& c = GetParam();
    PositionBook book;
    if (c.tally_before) book.set_quantity("AAPL", *c.tally_before);
    book_journalled_fills(book, c.action, c.orders);
    const auto it = book.positions().find("AAPL");
    if (!c.tally_after) {
        EXPECT_EQ(it, book.positions().end());
        return;
    }
    ASSERT_NE(it, book.positions().end());
    EXPECT_DOUBLE_EQ(it->second, *c.tally_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalledFills,
    ::testing::Values(
        TallyCase{"buy_adds_its_fill", Action::buy, 3.0, {order(OrderAction::BUY, "AAPL", 5, OutcomeKind::executed, 2)}, 5.0},
        TallyCase{"buy_from_nothing", Action::buy, std::nullopt,
                  {order(OrderAction::BUY, "AAPL", 5, OutcomeKind::executed, 5)}, 5.0},
        TallyCase{"buy_without_a_fill_count_takes_the_quantity", Action::buy, std::nullopt,
                  {order(OrderAction::BUY, "AAPL", 5, OutcomeKind::executed, 0)}, 5.0},
        TallyCase{"reversal_to_long_holds_the_opening_alone", Action::buy, std::nullopt,
                  {order(OrderAction::BUY, "AAPL", 4, OutcomeKind::executed, 4),
                   order(OrderAction::BUY, "AAPL", 6, OutcomeKind::executed, 6)},
                  6.0},
        TallyCase{"short_sets_minus_its_fill", Action::short_open, 0.0,
                  {order(OrderAction::SELL, "AAPL", 7, OutcomeKind::executed, 7)}, -7.0},
        TallyCase{"full_close_clears", Action::sell, 10.0, {order(OrderAction::SELL, "AAPL", 10, OutcomeKind::executed, 10)},
                  0.0},
        TallyCase{"cover_clears", Action::cover_short, -4.0,
                  {order(OrderAction::BUY, "AAPL", 4, OutcomeKind::executed, 4)}, 0.0},
        TallyCase{"partial_sell_takes_its_fill_off", Action::sell_partial, 10.0,
                  {order(OrderAction::SELL, "AAPL", 4, OutcomeKind::executed, 4)}, 6.0},
        TallyCase{"partial_sell_never_crosses_zero", Action::sell_partial, 3.0,
                  {order(OrderAction::SELL, "AAPL", 4, OutcomeKind::executed, 4)}, 0.0},
        TallyCase{"partial_sell_of_an_unknown_tally_leaves_it", Action::sell_partial, std::nullopt,
                  {order(OrderAction::SELL, "AAPL", 4, OutcomeKind::executed, 4)}, std::nullopt},
        TallyCase{"partial_cover_moves_toward_zero", Action::cover_partial, -10.0,
                  {order(OrderAction::BUY, "AAPL", 3, OutcomeKind::executed, 3)}, -7.0},
        TallyCase{"orders_not_executed_move_nothing", Action::buy, 2.0,
                  {order(OrderAction::BUY, "AAPL", 5, OutcomeKind::refused, 0),
                   order(OrderAction::BUY, "AAPL", 5, OutcomeKind::unknown, 0)},
                  2.0},
        TallyCase{"close_all_clears_every_symbol_it_closed", Action::close_all, 5.0,
                  {order(OrderAction::SELL, "MSFT", 2, OutcomeKind::executed, 2),
                   order(OrderAction::SELL, "AAPL", 5, OutcomeKind::executed, 5)},
                  0.0}),
    [](const ::testing::TestParamInfo<TallyCase>& info) { return std::string(info.param.name); });

TEST(JournalledAction, TheJournalledSignalActionElseTheSide) {
    EXPECT_EQ(journalled_action(order(OrderAction::SELL, "AAPL", 1, OutcomeKind::executed, 1, "SHORT")),
              Action::short_open);
    EXPECT_EQ(journalled_action(order(OrderAction::SELL, "AAPL", 1, OutcomeKind::executed, 1, "SELL_PARTIAL")),
              Action::sell_partial);
    EXPECT_EQ(journalled_action(order(OrderAction::BUY, "AAPL", 1, OutcomeKind::executed, 1, "COVER_SHORT")),
              Action::cover_short);
    // Records written before the action was kept.
    EXPECT_EQ(journalled_action(order(OrderAction::BUY, "AAPL", 1, OutcomeKind::executed, 1)), Action::buy);
    EXPECT_EQ(journalled_action(order(OrderAction::SELL, "AAPL", 1, OutcomeKind::executed, 1)), Action::sell);
}

}  // namespace
}  // namespace tandrel::signals
