#pragma once
// The journal kept in a file of the data folder (see instruction_journal.h for the file and the
// record format). Opening it reads the file back, sets aside a file that cannot be read at all,
// compacts what it keeps into a new file that replaces the old one in one rename, and opens the
// result for appending. Appends are flushed to the disk before they return.
//
// Lock: `mutex_` ("journal file") guards the open file and the index; it is held only for the
// write, the flush and the index update of one record, or for copying an answer out.
#include <filesystem>
#include <mutex>
#include <string>

#include "journal/instruction_journal.h"
#include "journal/journal_reader.h"
#include "platform/durable_file.h"

namespace tandrel::journal {

class FileJournal final : public InstructionJournal {
public:
    // Reads, compacts and opens path. Empty text on success, else the reason.
    std::string open(const std::filesystem::path& path);

    std::string record_instruction(const NewInstruction& instruction) override;
    std::string record_outcome(const NewOutcome& outcome) override;
    std::string record_reported(std::string_view order_ref) override;

    std::vector<InstructionState> open_instructions() const override;
    bool was_executed(long long signal_id, std::string_view broker = {}) const override;
    std::vector<InstructionState> instructions_of(long long signal_id) const override;
    std::vector<InstructionState> executed_unreported() const override;
    long long next_attempt(long long signal_id) const override;
    bool holds_orders() const override;

private:
    void remove_leftover_temp_files() const;
    // The file's records, or none when it is missing or was set aside as unreadable.
    JournalText read_existing_file() const;
    void keep_aside(std::string_view suffix, bool move) const;
    void compact(const JournalText& text);
    std::string append_locked(const JournalRecord& record);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    platform::DurableAppendFile file_;
    JournalIndex index_;
};

}  // namespace tandrel::journal
