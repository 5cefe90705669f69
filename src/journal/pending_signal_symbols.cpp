#include "journal/pending_signal_symbols.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "journal/instruction_journal.h"
#include "journal/journal_index.h"
#include "journal/journal_reader.h"
#include "platform/text.h"

namespace tandrel::journal {

std::optional<std::set<std::string>> pending_signal_symbols(const std::filesystem::path& data_folder) {
    std::set<std::string> symbols;
    try {
        if (data_folder.empty()) return symbols;
        const std::filesystem::path file = journal_file_path(data_folder);
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) return ec ? std::nullopt : std::optional(symbols);
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream content;
        content << in.rdbuf();
        const JournalText text = read_journal_text(content.str());
        if (text.unreadable()) return std::nullopt;
        JournalIndex index;
        for (const ReadRecord& r : text.records) index.apply(r.record);
        for (const InstructionState& s : index.states()) {
            if (!s.instruction) continue;
            const bool unreported_fill = (s.is_executed() && !s.is_reported()) || s.has_fill_after_report();
            if (s.awaits_broker() || unreported_fill) symbols.insert(platform::upper(s.instruction->symbol));
        }
        return symbols;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tandrel::journal
