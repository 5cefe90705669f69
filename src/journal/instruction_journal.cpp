#include "journal/instruction_journal.h"

#include "journal/file_journal.h"

namespace tandrel::journal {

std::filesystem::path journal_file_path(const std::filesystem::path& data_folder) {
    return data_folder / kJournalFolderName / kJournalFileName;
}

OpenedJournal open_instruction_journal(const std::filesystem::path& data_folder) {
    if (data_folder.empty()) return {std::make_unique<NullJournal>(), {}};
    auto journal = std::make_unique<FileJournal>();
    std::string error = journal->open(journal_file_path(data_folder));
    if (!error.empty()) return {nullptr, std::move(error)};
    return {std::move(journal), {}};
}

}  // namespace tandrel::journal
