#pragma once
// The journal of instructions in the data folder, shared by whichever order path runs (the
// copy engine, or the legacy single-signal path in its place).
#include <memory>
#include <string>

#include "journal/instruction_journal.h"

namespace tandrel::app {

// The file journal; when it cannot be opened, one that refuses every order (logged as critical
// on the named logger): reports, syncs and marks go on, orders do not.
std::shared_ptr<journal::InstructionJournal> open_order_journal(const std::string& logger_name);

}  // namespace tandrel::app
