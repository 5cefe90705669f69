#pragma once
// Fixture of the journal tests: a scratch data folder, a manual clock and helpers to build
// records and look at the journal's file.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app/app_test_support.h"
#include "journal/file_journal.h"
#include "journal/order_ref.h"
#include "platform/clock.h"

namespace tandrel::journal::testing {

using app::testing::LogCapture;
using app::testing::read_file;
using app::testing::TempDir;
using app::testing::write_file;

// 2026-12-01T00:00:00Z
inline const platform::WallTime kStart{std::chrono::sys_days{std::chrono::year{2026} / 12 / 1}};

inline NewInstruction buy(long long signal_id, long long attempt = 1, std::string broker = "ibkr") {
    return {signal_id, std::move(broker), model::OrderAction::BUY, "AAPL", 10.0, *make_order_ref(signal_id, attempt), "BUY"};
}

inline NewOutcome executed(const std::string& ref, double qty = 10.0, double price = 187.25) {
    return {ref, OutcomeKind::executed, qty, price, "", "Order Filled"};
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start + 1));  // with its line break
        start = end + 1;
    }
    return out;
}

class JournalTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return journal_file_path(dir.path()); }

    std::unique_ptr<FileJournal> open_journal() {
        auto journal = std::make_unique<FileJournal>();
        const std::string error = journal->open(file());
        EXPECT_EQ(error, "");
        return journal;
    }

    std::vector<std::string> kept_aside(std::string_view marker) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(marker) != std::string::npos) names.push_back(name);
        }
        return names;
    }

    TempDir dir;
    platform::ManualClock clock{kStart};
    platform::ScopedClock scoped_clock{clock};
};

}  // namespace tandrel::journal::testing
