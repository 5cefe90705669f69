// A build without a desktop toolkit: there are no windows, and the shell keeps to the console.
#include <stdexcept>

#include "ui/desktop_dialogs.h"

namespace tandrel::ui {

bool desktop_available() { return false; }

std::unique_ptr<model::DesktopDialogs> make_toolkit_dialogs(DialogOptions) {
    throw std::runtime_error("this build has no desktop dialogs");
}

std::unique_ptr<model::DesktopDialogs> make_desktop_dialogs(DialogOptions) { return nullptr; }

}  // namespace tandrel::ui
