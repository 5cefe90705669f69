// The desktop's windows through user32: EnumWindows, IsWindowVisible, GetWindowTextW,
// GetClassNameW, IsIconic, ShowWindow, SetForegroundWindow, BringWindowToTop, SetWindowPos.
#include "platform/window_functions.h"

#include <windows.h>

#include <stdexcept>

#include "platform/win32_text.h"

namespace tandrel::platform {
namespace {

HWND as_hwnd(std::uintptr_t window) { return reinterpret_cast<HWND>(window); }

[[noreturn]] void fail(const char* function) {
    throw std::runtime_error(std::string(function) + ": " + win32::error_text(GetLastError()));
}

std::string window_title(HWND window) {
    wchar_t buffer[512];
    const int n = GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return n > 0 ? win32::narrow(std::wstring_view(buffer, static_cast<std::size_t>(n))) : std::string();
}

std::string window_class(HWND window) {
    wchar_t buffer[256];
    const int n = GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    return n > 0 ? win32::narrow(std::wstring_view(buffer, static_cast<std::size_t>(n))) : std::string();
}

BOOL CALLBACK collect_visible(HWND window, LPARAM context) {
    auto* windows = reinterpret_cast<std::vector<TopLevelWindow>*>(context);
    if (IsWindowVisible(window)) {
        windows->push_back(TopLevelWindow{reinterpret_cast<std::uintptr_t>(window), window_title(window),
                                          window_class(window)});
    }
    return TRUE;
}

class User32WindowFunctions final : public WindowFunctions {
public:
    bool available() const override { return true; }

    WindowListing visible_top_level_windows() override {
        WindowListing listing;
        if (!EnumWindows(collect_visible, reinterpret_cast<LPARAM>(&listing.windows))) {
            listing.error = "EnumWindows: " + win32::error_text(GetLastError());
        }
        return listing;
    }

    bool is_minimised(std::uintptr_t window) override { return IsIconic(as_hwnd(window)) != FALSE; }

    void restore(std::uintptr_t window) override {
        if (!IsWindow(as_hwnd(window))) fail("ShowWindow");
        ShowWindow(as_hwnd(window), SW_RESTORE);  // answers the previous visibility, not success
    }

    void bring_to_front(std::uintptr_t window) override {
        const HWND hwnd = as_hwnd(window);
        if (!SetForegroundWindow(hwnd)) fail("SetForegroundWindow");
        if (!BringWindowToTop(hwnd)) fail("BringWindowToTop");
        ShowWindow(hwnd, SW_SHOW);
        if (!SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) fail("SetWindowPos");
    }

    void maximise(std::uintptr_t window) override {
        if (!IsWindow(as_hwnd(window))) fail("ShowWindow");
        ShowWindow(as_hwnd(window), SW_MAXIMIZE);
    }
};

}  // namespace

std::unique_ptr<WindowFunctions> system_window_functions() { return std::make_unique<User32WindowFunctions>(); }

}  // namespace tandrel::platform
