#include <sys/stat.h>

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "journal_test_support.h"

namespace tandrel::journal::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST_F(JournalTest, RecordsSurviveAReopenAndAnswerTheOrderPathsQuestions) {
    {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(5)), "");
        ASSERT_EQ(journal->record_outcome(executed("tdl-5-1", 10, 187.25)), "");
        ASSERT_EQ(journal->record_instruction(buy(6)), "");  // sent, no outcome yet
        ASSERT_EQ(journal->record_instruction(buy(7)), "");
        ASSERT_EQ(journal->record_outcome({"tdl-7-1", OutcomeKind::unknown, 0, std::nullopt, "outcome_unknown", "Timeout"}), "");
        ASSERT_EQ(journal->record_instruction(buy(8, 1, "mt5")), "");
        ASSERT_EQ(journal->record_outcome({"tdl-8-1", OutcomeKind::refused, 0, std::nullopt, "rejected", "201"}), "");
        ASSERT_EQ(journal->record_instruction(buy(9)), "");
        ASSERT_EQ(journal->record_outcome(executed("tdl-9-1")), "");
        ASSERT_EQ(journal->record_reported("tdl-9-1"), "");
    }
    auto journal = open_journal();
    EXPECT_TRUE(journal->was_executed(5));
    EXPECT_TRUE(journal->was_executed(5, "ibkr"));
    EXPECT_FALSE(journal->was_executed(5, "mt5"));
    EXPECT_FALSE(journal->was_executed(6));
    EXPECT_FALSE(journal->was_executed(7));
    EXPECT_FALSE(journal->was_executed(8));
    EXPECT_FALSE(journal->was_executed(404));

    const auto of5 = journal->instructions_of(5);
    ASSERT_EQ(of5.size(), 1u);
    ASSERT_TRUE(of5[0].instruction);
    EXPECT_EQ(of5[0].instruction->symbol, "AAPL");
    EXPECT_EQ(of5[0].instruction->quantity, 10.0);
    EXPECT_EQ(of5[0].instruction->time, kStart);
    ASSERT_TRUE(of5[0].outcome);
    EXPECT_EQ(of5[0].outcome->filled_quantity, 10.0);
    EXPECT_EQ(of5[0].outcome->fill_price, 187.25);

    std::vector<std::string> open_refs;
    for (const auto& s : journal->open_instructions()) open_refs.push_back(s.order_ref);
    EXPECT_EQ(open_refs, (std::vector<std::string>{"tdl-6-1", "tdl-7-1"}));
    EXPECT_EQ(journal->instructions_of(8).at(0).broker, "mt5");

    std::vector<std::string> unreported;
    for (const auto& s : journal->executed_unreported()) unreported.push_back(s.order_ref);
    EXPECT_EQ(unreported, std::vector<std::string>{"tdl-5-1"});
    EXPECT_EQ(journal->next_attempt(5), 2);
    EXPECT_EQ(journal->next_attempt(100), 1);
}

TEST_F(JournalTest, ALaterOutcomeReplacesAnUnknownOne) {
    auto journal = open_journal();
    ASSERT_EQ(journal->record_instruction(buy(3)), "");
    ASSERT_EQ(journal->record_outcome({"tdl-3-1", OutcomeKind::unknown, 0, std::nullopt, "", ""}), "");
    EXPECT_EQ(journal->open_instructions().size(), 1u);
    ASSERT_EQ(journal->record_outcome(executed("tdl-3-1", 4, 10.5)), "");
    EXPECT_TRUE(journal->open_instructions().empty());
    journal = open_journal();
    EXPECT_TRUE(journal->was_executed(3));
    EXPECT_EQ(journal->instructions_of(3).at(0).outcome->filled_quantity, 4.0);
}

TEST_F(JournalTest, NoLaterOutcomeUndoesAnExecution) {
    {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(3)), "");
        ASSERT_EQ(journal->record_outcome(executed("tdl-3-1", 4, 10.5)), "");  // a partial fill
        ASSERT_EQ(journal->record_outcome({"tdl-3-1", OutcomeKind::failed, 0, std::nullopt, "temporary", "late"}), "");
        EXPECT_TRUE(journal->was_executed(3));
        ASSERT_EQ(journal->record_outcome(executed("tdl-3-1", 10, 10.25)), "");  // the rest filled
    }
    auto journal = open_journal();
    EXPECT_TRUE(journal->was_executed(3));
    EXPECT_EQ(journal->instructions_of(3).at(0).outcome->filled_quantity, 10.0);
    EXPECT_EQ(journal->instructions_of(3).at(0).outcome->fill_price, 10.25);
}

TEST_F(JournalTest, RefusedRecordsLeaveTheFileUntouched) {
    auto journal = open_journal();
    ASSERT_EQ(journal->record_instruction(buy(5)), "");
    const std::string before = read_file(file());
    NewInstruction bad_ref = buy(5);
    bad_ref.order_ref = "order-5";
    NewInstruction other_signal = buy(5);
    other_signal.signal_id = 6;
    NewInstruction nan_qty = buy(5, 2);
    nan_qty.quantity = std::nan("");
    EXPECT_NE(journal->record_instruction(buy(5)), "");  // the same reference twice
    EXPECT_NE(journal->record_instruction(bad_ref), "");
    EXPECT_NE(journal->record_instruction(other_signal), "");
    EXPECT_NE(journal->record_instruction(nan_qty), "");
    EXPECT_NE(journal->record_outcome(executed("tdl-99-1")), "");
    EXPECT_NE(journal->record_reported("tdl-99-1"), "");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(JournalTest, FileAndFolderArePrivate) {
    fs::create_directories(file().parent_path());
    write_file(file(), "");
    fs::permissions(file(), fs::perms(0644), fs::perm_options::replace);
    auto journal = open_journal();
    ASSERT_EQ(journal->record_instruction(buy(1)), "");
    EXPECT_EQ(mode_of(file()), 0600u);

    TempDir other;
    auto fresh = open_instruction_journal(other.path() / "TandrelData");
    ASSERT_TRUE(fresh.journal) << fresh.error;
    EXPECT_EQ(mode_of(journal_file_path(other.path() / "TandrelData").parent_path()), 0700u);
    EXPECT_EQ(mode_of(journal_file_path(other.path() / "TandrelData")), 0600u);
}

TEST_F(JournalTest, TheFactoryGivesTheNullJournalWithoutADataFolder) {
    auto opened = open_instruction_journal({});
    ASSERT_TRUE(opened.journal);
    EXPECT_EQ(opened.journal->record_instruction(buy(1)), "");
    EXPECT_EQ(opened.journal->record_outcome(executed("tdl-1-1")), "");
    EXPECT_FALSE(opened.journal->was_executed(1));
    EXPECT_TRUE(opened.journal->open_instructions().empty());
    EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(JournalTest, AJournalThatCannotBeOpenedIsAnErrorNotASilentNullJournal) {
    write_file(dir.path() / "not-a-folder", "x");
    auto opened = open_instruction_journal(dir.path() / "not-a-folder");
    EXPECT_FALSE(opened.journal);
    EXPECT_NE(opened.error, "");
}

// The last line cut at every byte: what was acknowledged before it is all there, the cut record
// is not, and the next record lands on a line of its own.
TEST_F(JournalTest, ATornLastRecordIsIgnoredAtEveryCut) {
    {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(1)), "");
        ASSERT_EQ(journal->record_outcome(executed("tdl-1-1")), "");
        ASSERT_EQ(journal->record_instruction(buy(2)), "");
    }
    const std::string whole = read_file(file());
    const auto lines = lines_of(whole);
    ASSERT_EQ(lines.size(), 3u);
    const std::string kept = lines[0] + lines[1];
    const std::string& last = lines[2];
    std::vector<std::string> tails;
    for (std::size_t cut = 0; cut < last.size(); ++cut) tails.push_back(last.substr(0, cut));
    // What a crash can leave where the file grew before its bytes reached the disk.
    tails.push_back(std::string(last.size() - 1, '\0') + "\n");
    tails.push_back(std::string(40, '\0'));
    for (std::size_t i = 0; i < tails.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "tail " << i << " of " << tails.size());
        write_file(file(), kept + tails[i]);
        {
            auto journal = open_journal();
            EXPECT_TRUE(journal->was_executed(1));
            EXPECT_TRUE(journal->instructions_of(2).empty());
            EXPECT_EQ(journal->open_instructions().size(), 0u);
            ASSERT_EQ(journal->record_instruction(buy(3)), "");
        }
        auto journal = open_journal();
        EXPECT_TRUE(journal->was_executed(1));
        EXPECT_EQ(journal->instructions_of(3).size(), 1u);
        EXPECT_TRUE(kept_aside("unreadable").empty());
        EXPECT_TRUE(kept_aside("damaged").empty());
    }
}

TEST_F(JournalTest, ADamagedRecordInTheMiddleIsSkippedAndTheRestKept) {
    {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(1)), "");
        ASSERT_EQ(journal->record_instruction(buy(2)), "");
        ASSERT_EQ(journal->record_instruction(buy(3)), "");
        ASSERT_EQ(journal->record_outcome(executed("tdl-3-1")), "");
    }
    auto lines = lines_of(read_file(file()));
    ASSERT_EQ(lines.size(), 4u);
    lines[1][40] = lines[1][40] == 'x' ? 'y' : 'x';
    const std::string damaged = lines[0] + lines[1] + lines[2] + lines[3];
    write_file(file(), damaged);
    LogCapture log;
    {
        auto journal = open_journal();
        EXPECT_EQ(journal->instructions_of(1).size(), 1u);
        EXPECT_TRUE(journal->instructions_of(2).empty());
        EXPECT_TRUE(journal->was_executed(3));
    }
    EXPECT_TRUE(log.contains("error|[JOURNAL] Registro danado en la linea 2 ignorado")) << log.all();
    // The damaged file is kept for a look; the journal itself no longer carries the damage.
    const auto aside = kept_aside("damaged");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(file().parent_path() / aside[0]), damaged);
    EXPECT_EQ(read_file(file()), lines[0] + lines[2] + lines[3]);
}

TEST_F(JournalTest, AnOutcomeWhoseInstructionWasDamagedStillCounts) {
    {
        auto journal = open_journal();
        ASSERT_EQ(journal->record_instruction(buy(4)), "");
        ASSERT_EQ(journal->record_outcome(executed("tdl-4-1")), "");
        ASSERT_EQ(journal->record_instruction(buy(5)), "");
    }
    auto lines = lines_of(read_file(file()));
    write_file(file(), "damaged\n" + lines[1] + lines[2]);
    auto journal = open_journal();
    EXPECT_TRUE(journal->was_executed(4, "ibkr"));
    EXPECT_EQ(journal->next_attempt(4), 2);
    EXPECT_NE(journal->record_instruction(buy(4)), "");  // its reference stays taken
}

TEST_F(JournalTest, AnUnreadableJournalIsKeptAsideAndAFreshOneStarted) {
    const std::string contents[] = {
        "not a journal\nat all\n",
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        "{\"foo\": 1}\n{\"bar\": 2}\n",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        write_file(file(), content);
        clock.advance(std::chrono::seconds(1));
        LogCapture log;
        auto journal = open_journal();
        const auto aside = kept_aside("unreadable");
        ASSERT_EQ(aside.size(), 1u);
        const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(clock.now_utc().time_since_epoch()).count();
        EXPECT_EQ(aside[0], fmt::format("instructions.jsonl.unreadable-{}", epoch));
        EXPECT_EQ(read_file(file().parent_path() / aside[0]), content);
        EXPECT_EQ(mode_of(file().parent_path() / aside[0]), 0600u);
        EXPECT_TRUE(log.contains("error|[JOURNAL] El diario de ordenes no se puede leer")) << log.all();
        ASSERT_EQ(journal->record_instruction(buy(1)), "");
        EXPECT_EQ(open_journal()->instructions_of(1).size(), 1u);
    }
}

TEST_F(JournalTest, TwoUnreadableJournalsInOneSecondAreBothKept) {
    write_file(file(), "first\nbad\n");
    open_journal();
    write_file(file(), "second\nbad\n");
    open_journal();
    const auto aside = kept_aside("unreadable");
    ASSERT_EQ(aside.size(), 2u);
    std::set<std::string> contents;
    for (const auto& name : aside) contents.insert(read_file(file().parent_path() / name));
    EXPECT_EQ(contents, (std::set<std::string>{"first\nbad\n", "second\nbad\n"}));
}

TEST_F(JournalTest, AFolderWhereTheFileShouldBeIsKeptAside) {
    fs::create_directories(file() / "inside");
    auto journal = open_journal();
    EXPECT_EQ(kept_aside("unreadable").size(), 1u);
    EXPECT_EQ(journal->record_instruction(buy(1)), "");
}

}  // namespace
}  // namespace tandrel::journal::testing
