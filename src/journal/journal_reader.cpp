#include "journal/journal_reader.h"

namespace tandrel::journal {

JournalText read_journal_text(std::string_view content) {
    JournalText out;
    std::size_t line_number = 0;
    while (!content.empty()) {
        ++line_number;
        const std::size_t end = content.find('\n');
        if (end == std::string_view::npos) {
            // Never acknowledged: an append returns only after its line break is on the disk.
            out.torn_tail = true;
            out.torn_tail_looks_like_a_record = could_begin_a_line(content);
            break;
        }
        const std::string_view line = content.substr(0, end);
        content.remove_prefix(end + 1);
        const bool last = content.empty();
        if (line.empty()) continue;  // the line break added after a torn tail
        DecodedLine decoded = decode_line(line);
        if (decoded.record) {
            out.records.push_back({std::string(line), std::move(*decoded.record)});
        } else if (last && decoded.problem == LineProblem::bad_check) {
            // A crash can leave the tail's length on the disk before its bytes (zeros, garbage).
            out.torn_tail = true;
            out.torn_tail_looks_like_a_record = could_begin_a_line(line);
        } else {
            out.damaged_lines.push_back(line_number);
        }
    }
    return out;
}

}  // namespace tandrel::journal
