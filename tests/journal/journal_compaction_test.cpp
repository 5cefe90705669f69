// Compaction at start-up: open instructions and the last 30 days stay, older finished orders go,
// and the file is replaced in one rename so a compaction cut short leaves the old file whole.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "journal_test_support.h"

namespace tandrel::journal::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class JournalCompaction : public JournalTest {
protected:
    // Orders journalled 40 days before "now", and one 5 days before, each in its own state.
    void journal_history() {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(1)), "");  // old, executed and reported: goes
        ASSERT_EQ(journal->record_outcome(executed("tdl-1-1")), "");
        ASSERT_EQ(journal->record_reported("tdl-1-1"), "");
        ASSERT_EQ(journal->record_instruction(buy(2)), "");  // old, refused: goes
        ASSERT_EQ(journal->record_outcome({"tdl-2-1", OutcomeKind::refused, 0, std::nullopt, "rejected", "201"}), "");
        ASSERT_EQ(journal->record_instruction(buy(3)), "");  // old, never answered: stays (open)
        ASSERT_EQ(journal->record_instruction(buy(4)), "");  // old, outcome unknown: stays (open)
        ASSERT_EQ(journal->record_outcome({"tdl-4-1", OutcomeKind::unknown, 0, std::nullopt, "", ""}), "");
        ASSERT_EQ(journal->record_instruction(buy(5)), "");  // old, executed, never reported: stays
        ASSERT_EQ(journal->record_outcome(executed("tdl-5-1")), "");
        ASSERT_EQ(journal->record_instruction(buy(6)), "");  // old instruction, outcome 29 days ago: stays
        clock.advance(days(11));
        ASSERT_EQ(journal->record_outcome({"tdl-6-1", OutcomeKind::not_reached, 0, std::nullopt, "not_connected", ""}), "");
        clock.advance(days(24));
        ASSERT_EQ(journal->record_instruction(buy(7)), "");  // recent and finished: stays
        ASSERT_EQ(journal->record_outcome(executed("tdl-7-1")), "");
        ASSERT_EQ(journal->record_reported("tdl-7-1"), "");
        clock.advance(days(5));
    }
};

TEST_F(JournalCompaction, KeepsOpenAndRecentDropsOldFinished) {
    journal_history();
    const std::size_t lines_before = lines_of(read_file(file())).size();
    LogCapture log;
    auto journal = open_journal();
    EXPECT_TRUE(journal->instructions_of(1).empty());
    EXPECT_TRUE(journal->instructions_of(2).empty());
    for (const long long kept : {3, 4, 5, 6, 7}) EXPECT_EQ(journal->instructions_of(kept).size(), 1u) << kept;
    std::vector<std::string> open_refs;
    for (const auto& s : journal->open_instructions()) open_refs.push_back(s.order_ref);
    EXPECT_EQ(open_refs, (std::vector<std::string>{"tdl-3-1", "tdl-4-1"}));
    EXPECT_EQ(journal->executed_unreported().size(), 1u);
    EXPECT_TRUE(journal->was_executed(7));
    EXPECT_EQ(lines_of(read_file(file())).size(), lines_before - 5);
    EXPECT_TRUE(log.contains("info|[JOURNAL] Diario compactado: 10 registros conservados, 5 descartados")) << log.all();

    // A second start-up finds nothing more to drop and leaves the file as it is.
    const std::string compacted = read_file(file());
    const auto inode = inode_of(file());
    open_journal();
    EXPECT_EQ(read_file(file()), compacted);
    EXPECT_EQ(inode_of(file()), inode);
}

TEST_F(JournalCompaction, NothingToDropLeavesTheFileAlone) {
    {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(1)), "");
        ASSERT_EQ(journal->record_outcome(executed("tdl-1-1")), "");
    }
    const auto before = inode_of(file());
    const std::string content = read_file(file());
    clock.advance(days(29));
    open_journal();
    EXPECT_EQ(read_file(file()), content);
    EXPECT_EQ(inode_of(file()), before);  // not replaced
}

TEST_F(JournalCompaction, ACompactionCutShortLeavesTheOriginalWhole) {
    journal_history();
    const std::string original = read_file(file());
    // A crash between writing the new file and the rename: the temporary file is half there.
    const fs::path leftover = file().string() + ".tmp4242";
    write_file(leftover, original.substr(0, original.size() / 2));
    {
        // The original is still the journal, whole: nothing of it is lost before compaction.
        const JournalText text = read_journal_text(read_file(file()));
        EXPECT_EQ(text.records.size(), lines_of(original).size());
        EXPECT_FALSE(text.torn_tail);
    }
    auto journal = open_journal();
    EXPECT_FALSE(fs::exists(leftover));
    for (const long long kept : {3, 4, 5, 6, 7}) EXPECT_EQ(journal->instructions_of(kept).size(), 1u) << kept;
    ASSERT_EQ(journal->record_instruction(buy(8)), "");
    EXPECT_EQ(open_journal()->instructions_of(8).size(), 1u);
}

TEST_F(JournalCompaction, ANextAttemptNeverReusesAKeptReference) {
    {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(9, 1)), "");
        ASSERT_EQ(journal->record_outcome({"tdl-9-1", OutcomeKind::failed, 0, std::nullopt, "temporary", ""}), "");
        ASSERT_EQ(journal->record_instruction(buy(9, 2)), "");
    }
    clock.advance(days(1));
    auto journal = open_journal();
    EXPECT_EQ(journal->next_attempt(9), 3);
    EXPECT_EQ(journal->instructions_of(9).size(), 2u);
}

}  // namespace
}  // namespace tandrel::journal::testing
