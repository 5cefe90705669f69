#include "app/order_journal.h"

#include "platform/log.h"
#include "platform/paths.h"

namespace tandrel::app {

std::shared_ptr<journal::InstructionJournal> open_order_journal(const std::string& logger_name) {
    journal::OpenedJournal opened = journal::open_instruction_journal(platform::get_data_path());
    if (opened.journal) return std::shared_ptr<journal::InstructionJournal>(std::move(opened.journal));
    platform::get_logger(logger_name)
        ->critical("[JOURNAL] Diario de ordenes no disponible ({}): no se enviaran ordenes", opened.error);
    return std::make_shared<journal::UnavailableJournal>(opened.error);
}

}  // namespace tandrel::app
