#include "app/window_manager_component.h"

#include <memory>

#include "platform/window_functions.h"

namespace tandrel::app {

brokers::ibkr::IbkrWindowManager& ibkr_window_manager() {
    static brokers::ibkr::IbkrWindowManager manager{
        std::shared_ptr<platform::WindowFunctions>(platform::system_window_functions())};
    return manager;
}

}  // namespace tandrel::app
