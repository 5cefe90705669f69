#pragma once
// One Qt application instance per window call, created only on a desktop Qt can reach: Qt ends
// the process when its platform cannot start, so the display is checked here first.
#include <memory>
#include <optional>
#include <string>

class QApplication;

namespace tandrel::ui {

// The Qt platform to start on this session ("xcb", "wayland"), or none when there is no desktop:
// no DISPLAY / WAYLAND_DISPLAY, an X server that does not answer, no compositor socket or no
// Qt plugin for it.
std::optional<std::string> qt_platform_for_session();

class QtSession {
public:
    // Throws std::runtime_error when no desktop can be reached.
    QtSession();
    ~QtSession();
    QtSession(const QtSession&) = delete;
    QtSession& operator=(const QtSession&) = delete;

private:
    std::string platform_;
    int argc_ = 3;
    char* argv_[4] = {};
    std::unique_ptr<QApplication> app_;
};

}  // namespace tandrel::ui
