// Several threads journal at once (the poller and an order-event thread) while others ask
// questions: no record is lost or interleaved with another.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "journal_test_support.h"

namespace tandrel::journal::testing {
namespace {

constexpr int kWriters = 4;
constexpr int kOrdersPerWriter = 60;

TEST_F(JournalTest, ConcurrentAppendsLoseNothing) {
    auto journal = open_journal();
    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    {
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (int i = 0; i < kOrdersPerWriter; ++i) {
                    const long long signal_id = 1 + w * kOrdersPerWriter + i;
                    if (!journal->record_instruction(buy(signal_id)).empty()) failures.fetch_add(1);
                    if (!journal->record_outcome(executed(*make_order_ref(signal_id, 1))).empty()) failures.fetch_add(1);
                    if (i % 2 == 0 && !journal->record_reported(*make_order_ref(signal_id, 1)).empty()) failures.fetch_add(1);
                }
            });
        }
        std::jthread reader([&] {
            while (writing.load()) {
                (void)journal->open_instructions();
                (void)journal->executed_unreported();
                (void)journal->was_executed(7);
                (void)journal->next_attempt(7);
            }
        });
        for (auto& t : writers) t.join();
        writing = false;
    }
    EXPECT_EQ(failures.load(), 0);

    journal = open_journal();
    const JournalText text = read_journal_text(read_file(file()));
    EXPECT_TRUE(text.damaged_lines.empty());
    EXPECT_FALSE(text.torn_tail);
    EXPECT_EQ(text.records.size(), static_cast<std::size_t>(kWriters * kOrdersPerWriter * 5 / 2));
    for (long long id = 1; id <= kWriters * kOrdersPerWriter; ++id) {
        ASSERT_TRUE(journal->was_executed(id)) << id;
    }
    EXPECT_TRUE(journal->open_instructions().empty());
    EXPECT_EQ(journal->executed_unreported().size(), static_cast<std::size_t>(kWriters * kOrdersPerWriter / 2));
}

}  // namespace
}  // namespace tandrel::journal::testing
