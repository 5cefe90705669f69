#pragma once
// Today's signals as the journal of instructions records them: the journal is the source of truth
// for what each broker received and what became of it. The file is read back (never written) and
// only when its size or time stamp changed since the last read.
#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "journal/journal_index.h"
#include "platform/clock.h"

namespace tandrel::dashboard {

// The signals with an order journalled on the New York date of `now`, oldest first:
// {signal_id, time, action, symbol, outcome, orders: [{broker, action, quantity, filled,
// fill_price, outcome, failure_kind, message, reported}]}. The signal's outcome is its orders'
// when they agree, else "mixed"; "pending" while one has no final outcome.
nlohmann::json signals_of_day(const std::vector<journal::InstructionState>& states, platform::WallTime now);

class JournalSignals {
public:
    explicit JournalSignals(std::filesystem::path file) : file_(std::move(file)) {}

    // The day's signals; an empty list when the file is missing or unreadable.
    nlohmann::json today(platform::WallTime now);

private:
    std::filesystem::path file_;
    std::optional<std::uintmax_t> read_size_;
    std::optional<std::filesystem::file_time_type> read_time_;
    std::vector<journal::InstructionState> states_;
};

}  // namespace tandrel::dashboard
