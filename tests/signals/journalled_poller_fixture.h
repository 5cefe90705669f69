#pragma once
// A poller test over the signal-server simulator with a file journal of its own in a scratch data
// folder, and what such tests ask of the server about their one signal.
#include <memory>

#include "../app/app_test_support.h"
#include "journal/instruction_journal.h"
#include "poller_sim_fixture.h"

namespace tandrel::signals::test {

template <long long SignalId>
class JournalledPollerTest : public PollerSimTest {
protected:
    app::testing::TempDir data;

    std::shared_ptr<journal::InstructionJournal> open_journal() {
        journal::OpenedJournal opened = journal::open_instruction_journal(data.path());
        EXPECT_EQ(opened.error, "");
        return std::shared_ptr<journal::InstructionJournal>(std::move(opened.journal));
    }
    int reports_with_success(bool success) {
        int n = 0;
        for (const Json& r : executions()) n += r["signal_id"] == SignalId && r["success"] == success ? 1 : 0;
        return n;
    }
    bool marked() {
        for (long long id : marked_ids()) {
            if (id == SignalId) return true;
        }
        return false;
    }
};

}  // namespace tandrel::signals::test
