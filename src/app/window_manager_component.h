#pragma once
// The process's one IBKR window manager, over this system's window functions. Made at its first
// use (the broker registry asks for it at start, after the logs are set up), which is when the
// warning of a system without window functions is logged, once.
#include "brokers/ibkr/window_manager.h"

namespace tandrel::app {

brokers::ibkr::IbkrWindowManager& ibkr_window_manager();

}  // namespace tandrel::app
