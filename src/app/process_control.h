#pragma once
// How the console flow ends the process or reports Ctrl+C. None derives from std::exception,
// so "catch every error" handlers (configuration loading, start-up) let them pass.
#include <filesystem>
#include <string>
#include <vector>

namespace tandrel::app {

// A menu or the wizard has printed its last line; the process ends with this status.
struct ProcessExit {
    int status = 0;
};

// Ctrl+C (or the end of console input) where no menu handles it itself; the entry prints
// "[WARN] Interrupted by user" and ends.
struct UserInterrupt {};

// A self-update has installed a new executable: once everything of this run is closed, the
// entry runs `program` in this process's place with `arguments` (program name first).
struct ProcessRestart {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

}  // namespace tandrel::app
