#pragma once
// The desktop's top-level windows: listing the visible ones and restoring, raising or
// maximising one. On Windows these are the window-manager functions of user32; other systems
// have no such desktop here, so their functions are not available: the list is empty and every
// action fails. Errors come back as exceptions (std::runtime_error with the system's text).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::platform {

struct TopLevelWindow {
    std::uintptr_t handle = 0;  // the system's window handle
    std::string title;          // UTF-8
    std::string class_name;     // UTF-8
};

// What a listing collected, and the error that cut it short, if any.
struct WindowListing {
    std::vector<TopLevelWindow> windows;
    std::string error;  // empty when the whole desktop was listed
};

class WindowFunctions {
public:
    virtual ~WindowFunctions() = default;

    // Whether this system has the window functions at all.
    virtual bool available() const = 0;
    // The visible top-level windows in the order the system enumerates them.
    virtual WindowListing visible_top_level_windows() = 0;
    virtual bool is_minimised(std::uintptr_t window) = 0;
    // Shows a minimised window in its normal size and place again.
    virtual void restore(std::uintptr_t window) = 0;
    // Foreground window, top of the stacking order and shown, neither moved nor resized.
    virtual void bring_to_front(std::uintptr_t window) = 0;
    virtual void maximise(std::uintptr_t window) = 0;
};

// This system's window functions.
std::unique_ptr<WindowFunctions> system_window_functions();

}  // namespace tandrel::platform
