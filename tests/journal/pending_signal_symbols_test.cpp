// The symbols whose positions belong to signal orders not settled or not reported yet, read from
// the journal file as the copy engine left it (after a crash, before the engine opens it again).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "journal/pending_signal_symbols.h"
#include "journal_test_support.h"

namespace tandrel::journal::testing {
namespace {

NewInstruction order(long long signal_id, const std::string& symbol, std::string broker = "ibkr") {
    NewInstruction in = buy(signal_id, 1, std::move(broker));
    in.symbol = symbol;
    return in;
}

NewOutcome outcome(const std::string& ref, OutcomeKind kind, double filled = 0.0, std::string broker = "") {
    NewOutcome out{ref, kind, filled, filled > 0 ? std::optional<double>(100.0) : std::nullopt, "", "", std::move(broker)};
    return out;
}

struct PendingCase {
    const char* name;
    std::function<void(FileJournal&, const std::string& ref)> story;  // after the instruction
    bool pending;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class PendingSignalSymbols : public JournalTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingSignalSymbols, OnlyOrdersWhoseStoryIsNotFinishedHoldTheirSymbol) {
    const std::string ref = *make_order_ref(7, 1);
    {
        auto journal = open_journal();
        const bool multi = std::string(GetParam().name).find("multi") != std::string::npos;
        ASSERT_EQ(journal->record_instruction(order(7, "tsla", multi ? "multi" : "ibkr")), "");
        GetParam().story(*journal, ref);
        // Another signal's order, finished and reported, never counts.
        ASSERT_EQ(journal->record_instruction(order(8, "MSFT")), "");
        const std::string other = *make_order_ref(8, 1);
        ASSERT_EQ(journal->record_outcome(outcome(other, OutcomeKind::executed, 5)), "");
        ASSERT_EQ(journal->record_reported(other), "");
    }
    const auto symbols = pending_signal_symbols(dir.path());
    ASSERT_TRUE(symbols);
    EXPECT_EQ(*symbols, GetParam().pending ? std::set<std::string>{"TSLA"} : std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Stories, PendingSignalSymbols,
    ::testing::Values(
        PendingCase{"sent_without_outcome", [](FileJournal&, const std::string&) {}, true},
        PendingCase{"outcome_unknown",
                    [](FileJournal& j, const std::string& r) { j.record_outcome(outcome(r, OutcomeKind::unknown)); }, true},
        PendingCase{"filled_not_reported",
                    [](FileJournal& j, const std::string& r) { j.record_outcome(outcome(r, OutcomeKind::executed, 3)); },
                    true},
        PendingCase{"filled_and_reported",
                    [](FileJournal& j, const std::string& r) {
                        j.record_outcome(outcome(r, OutcomeKind::executed, 3));
                        j.record_reported(r);
                    },
                    false},
        PendingCase{"refused", [](FileJournal& j, const std::string& r) { j.record_outcome(outcome(r, OutcomeKind::refused)); },
                    false},
        PendingCase{"never_reached",
                    [](FileJournal& j, const std::string& r) { j.record_outcome(outcome(r, OutcomeKind::not_reached)); },
                    false},
        PendingCase{"multi_reported_with_one_part_still_unknown",
                    [](FileJournal& j, const std::string& r) {
                        j.record_outcome(outcome(r, OutcomeKind::executed, 3, "ibkr"));
                        j.record_outcome(outcome(r, OutcomeKind::unknown, 0, "mt5"));
                        j.record_reported(r);
                    },
                    true},
        PendingCase{"multi_part_filled_after_the_report",
                    [](FileJournal& j, const std::string& r) {
                        j.record_outcome(outcome(r, OutcomeKind::executed, 3, "ibkr"));
                        j.record_outcome(outcome(r, OutcomeKind::unknown, 0, "mt5"));
                        j.record_reported(r);
                        j.record_outcome(outcome(r, OutcomeKind::executed, 2, "mt5"));
                    },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalTest, NoJournalYetHoldsNothingAndAnUnreadableOneCannotSay) {
    const auto none = pending_signal_symbols(dir.path());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    std::filesystem::create_directories(file().parent_path());
    write_file(file(), "garbage line\nmore garbage\n");
    EXPECT_FALSE(pending_signal_symbols(dir.path()));
}

}  // namespace
}  // namespace tandrel::journal::testing
