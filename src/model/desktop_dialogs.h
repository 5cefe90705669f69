#pragma once
// DesktopDialogs: the desktop windows of the first run and the start menu (terms, token). The
// shell uses them when they exist (it is given nullptr until then) and falls back to the
// console forms when they cannot be shown.
#include <string>

namespace tandrel::model {

class DesktopDialogs {
public:
    virtual ~DesktopDialogs() = default;
    // The terms window; true only when accepted. Throws when the window cannot be shown.
    virtual bool show_disclaimer() = 0;
    // The token window; returns when it is closed. Throws when it cannot be shown.
    virtual void show_first_time_setup(const std::string& token) = 0;
};

}  // namespace tandrel::model
