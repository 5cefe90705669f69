#pragma once
// How the console flow ends the process or reports Ctrl+C. Neither derives from std::exception,
// so "catch every error" handlers (configuration loading, start-up) let them pass.
namespace tandrel::app {

// A menu or the wizard has printed its last line; the process ends with this status.
struct ProcessExit {
    int status = 0;
};

// Ctrl+C (or the end of console input) where no menu handles it itself; the entry prints
// "[WARN] Interrupted by user" and ends.
struct UserInterrupt {};

}  // namespace tandrel::app
