#pragma once
// The commands that may start the bridge, in the order they are tried: the interpreter from the
// settings, else the usual ones of the operating system, each running the bridge script.
#include <vector>

#include "mt5/bridge_process.h"
#include "mt5/terminal_client.h"

namespace tandrel::mt5 {

inline constexpr const char* kBridgeScriptName = "tandrel-mt5-bridge.py";

std::vector<BridgeCommand> bridge_commands(const TerminalClientSettings& settings);

}  // namespace tandrel::mt5
