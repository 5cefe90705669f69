// A real process killed with SIGKILL while it journals or compacts at start-up: every record
// whose append had returned (and so was acknowledged to the parent) is in the journal afterwards,
// and the journal opens without damage.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "journal_test_support.h"

namespace tandrel::journal::testing {
namespace {

constexpr long long kChildRecordLimit = 100'000;

// The child: journals instruction and outcome pairs and reports each acknowledged signal id on
// the pipe. Never returns.
[[noreturn]] void journal_until_killed(const std::filesystem::path& path, int ack_fd) {
    FileJournal journal;
    if (!journal.open(path).empty()) ::_exit(2);
    for (long long id = 1; id <= kChildRecordLimit; ++id) {
        if (!journal.record_instruction(buy(id)).empty()) ::_exit(3);
        if (!journal.record_outcome(executed(*make_order_ref(id, 1))).empty()) ::_exit(3);
        if (::write(ack_fd, &id, sizeof id) != sizeof id) ::_exit(4);
    }
    ::_exit(0);
}

// The child: at every round reopens the journal 31 days later (so each start-up compacts away
// the previous round's finished order), then journals a finished order and an open one, and
// reports the round once both are acknowledged. A kill lands in an append or in a compaction.
[[noreturn]] void reopen_and_compact_until_killed(const std::filesystem::path& path, int ack_fd,
                                                  platform::ManualClock& clock) {
    for (long long round = 1; round <= kChildRecordLimit; ++round) {
        FileJournal journal;
        if (!journal.open(path).empty()) ::_exit(2);
        const long long finished = 2 * round;
        const long long open = 2 * round + 1;
        if (!journal.record_instruction(buy(finished)).empty() ||
            !journal.record_outcome(executed(*make_order_ref(finished, 1))).empty() ||
            !journal.record_reported(*make_order_ref(finished, 1)).empty() ||
            !journal.record_instruction(buy(open)).empty()) {
            ::_exit(3);
        }
        if (::write(ack_fd, &round, sizeof round) != sizeof round) ::_exit(4);
        clock.advance(std::chrono::days(31));
    }
    ::_exit(0);
}

// Forks child(ack_fd), lets it acknowledge at least `at_least` items, kills it with SIGKILL and
// returns the last item it acknowledged (those still in the pipe included).
template <class Child>
long long kill_after_acknowledgements(long long at_least, Child child_body) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::close(fds[0]);
        child_body(fds[1]);
    }
    ::close(fds[1]);
    long long last = 0;
    long long item = 0;
    while (last < at_least && ::read(fds[0], &item, sizeof item) == sizeof item) last = item;
    ::kill(child, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(child, &status, 0) == child;
    while (::read(fds[0], &item, sizeof item) == sizeof item) last = item;
    ::close(fds[0]);
    if (!reaped || !WIFSIGNALED(status)) return -1;  // the child ended by itself
    return last;
}

TEST_F(JournalTest, AKillDuringStartUpCompactionLosesNothing) {
    std::mt19937 random(1218);
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const long long at_least = std::uniform_int_distribution<long long>(2, 25)(random);
        const long long rounds = kill_after_acknowledgements(
            at_least, [&](int ack_fd) { reopen_and_compact_until_killed(file(), ack_fd, clock); });
        ASSERT_GE(rounds, at_least);
        LogCapture log;
        const JournalText text = read_journal_text(read_file(file()));
        EXPECT_TRUE(text.damaged_lines.empty());
        auto journal = open_journal();
        for (long long round = 1; round <= rounds; ++round) {
            ASSERT_EQ(journal->instructions_of(2 * round + 1).size(), 1u) << "open order of round " << round << " lost";
        }
        EXPECT_TRUE(kept_aside("unreadable").empty());
        EXPECT_TRUE(kept_aside("damaged").empty());
        journal.reset();
        std::filesystem::remove_all(file().parent_path());
    }
}

TEST_F(JournalTest, EveryAcknowledgedRecordSurvivesAKill) {
    std::mt19937 random(20261218);
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const long long at_least = std::uniform_int_distribution<long long>(1, 60)(random);
        const long long acknowledged =
            kill_after_acknowledgements(at_least, [&](int ack_fd) { journal_until_killed(file(), ack_fd); });
        ASSERT_GE(acknowledged, at_least);
        auto journal = open_journal();
        for (long long id = 1; id <= acknowledged; ++id) {
            ASSERT_TRUE(journal->was_executed(id)) << "acknowledged signal " << id << " lost";
        }
        // Only the one pair the kill may have cut can be open.
        EXPECT_LE(journal->open_instructions().size(), 1u);
        journal.reset();
        std::filesystem::remove_all(file().parent_path());
    }
}

}  // namespace
}  // namespace tandrel::journal::testing
