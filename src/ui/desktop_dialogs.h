#pragma once
// The desktop dialogs of this system: Qt 6 Widgets on Linux, native Win32 windows on Windows.
// make_desktop_dialogs gives them only when a desktop can show them (a reachable X display or
// Wayland compositor; an interactive Windows session); otherwise nullptr, and the shell keeps
// to the console. A window that cannot open later throws from its call, never aborts.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/desktop_dialogs.h"

namespace tandrel::ui {

struct DialogOptions {
    // The terms text shown by the terms window (the program's Disclaimer.md).
    std::filesystem::path terms_file;
    // Where the window icon is looked for, in order; the first file found is used.
    std::vector<std::filesystem::path> icon_files;
    // Opens an https link in the user's browser; unset: the system's way. Only links that pass
    // is_https_link reach it.
    std::function<bool(const std::string& url)> open_link;
    // Called on the dialog's thread once a window is shown, with its title (for tests that drive
    // the windows through the toolkit).
    std::function<void(const std::string& title)> on_shown;
};

// True when this session has a desktop that can show the windows.
bool desktop_available();

// The dialogs when desktop_available(); nullptr otherwise.
std::unique_ptr<model::DesktopDialogs> make_desktop_dialogs(DialogOptions options);

// The dialogs without the desktop check (tests that open the windows on a display they started).
std::unique_ptr<model::DesktopDialogs> make_toolkit_dialogs(DialogOptions options);

}  // namespace tandrel::ui
