#pragma once
// The first-run wizard's update check served by an UpdateManager.
#include "app/trading_tandrel.h"

namespace tandrel::app {

// http: the client the wizard's calls use (null: one of their own).
UpdateCalls update_manager_calls(platform::HttpClient* http, UpdateSettings settings);

}  // namespace tandrel::app
