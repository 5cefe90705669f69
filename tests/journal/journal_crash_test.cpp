// A real process killed with SIGKILL while it journals: every record whose append had returned
// (and so was acknowledged to the parent) is in the journal afterwards, and the journal opens.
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

TEST_F(JournalTest, EveryAcknowledgedRecordSurvivesAKill) {
    std::mt19937 random(20261218);
    long long total_acknowledged = 0;
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const long long kill_after = std::uniform_int_distribution<long long>(1, 60)(random);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            journal_until_killed(file(), fds[1]);
        }
        ::close(fds[1]);
        long long last_acknowledged = 0;
        long long id = 0;
        while (last_acknowledged < kill_after && ::read(fds[0], &id, sizeof id) == sizeof id) last_acknowledged = id;
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Acknowledgements already in the pipe when the kill came count too.
        while (::read(fds[0], &id, sizeof id) == sizeof id) last_acknowledged = id;
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        ASSERT_GE(last_acknowledged, kill_after);

        auto journal = open_journal();
        for (long long i = 1; i <= last_acknowledged; ++i) {
            ASSERT_TRUE(journal->was_executed(i)) << "acknowledged signal " << i << " lost";
        }
        // Only the one pair the kill may have cut can be open.
        EXPECT_LE(journal->open_instructions().size(), 1u);
        total_acknowledged += last_acknowledged;
        journal.reset();
        std::filesystem::remove_all(file().parent_path());
    }
    EXPECT_GT(total_acknowledged, 0);
}

}  // namespace
}  // namespace tandrel::journal::testing
