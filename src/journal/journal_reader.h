#pragma once
// Reading a journal file's text back into records. A last line without its line break, or whose
// check fails, is the torn tail of a crash and is passed over; a damaged line elsewhere is
// counted and skipped, and the records around it are kept.
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_records.h"

namespace tandrel::journal {

struct ReadRecord {
    std::string line;  // the line as stored, without its line break
    JournalRecord record;
};

struct JournalText {
    std::vector<ReadRecord> records;  // in file order
    bool torn_tail = false;
    bool torn_tail_looks_like_a_record = false;  // begins as a record's line does
    std::vector<std::size_t> damaged_lines;  // 1-based line numbers of damaged lines before the last

    // Text in it, yet nothing readable: no record, and lines that are all damaged (a torn
    // first record alone is a crash during the first append, not a damaged file).
    bool unreadable() const {
        return records.empty() && (!damaged_lines.empty() || (torn_tail && !torn_tail_looks_like_a_record));
    }
};

JournalText read_journal_text(std::string_view content);

}  // namespace tandrel::journal
