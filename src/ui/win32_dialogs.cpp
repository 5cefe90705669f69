// The Win32 dialogs behind the DesktopDialogs port, offered only in an interactive session: a
// service's session has no visible window station, so its windows would never be seen.
#include <windows.h>

#include "ui/desktop_dialogs.h"
#include "ui/dialog_look.h"
#include "ui/win32_windows.h"

namespace tandrel::ui {

namespace {

class Win32DesktopDialogs final : public model::DesktopDialogs {
public:
    explicit Win32DesktopDialogs(DialogOptions options) : options_(std::move(options)) {}

    bool show_disclaimer() override { return run_terms_window(read_terms_text(options_.terms_file), options_); }
    void show_first_time_setup(const std::string& token) override { run_token_window(token, options_); }
    bool show_fractional_ibkr_notice(double available_capital, double threshold,
                                     const std::string& currency) override {
        return run_ibkr_notice(available_capital, threshold, currency, options_);
    }
    bool show_fractional_mt5_unsupported_notice(const std::string& broker_name,
                                                const std::optional<std::string>& symbol,
                                                std::optional<double> available_capital, double threshold,
                                                const std::string& currency) override {
        return run_mt5_notice(broker_name, symbol, available_capital, threshold, currency, options_);
    }

private:
    DialogOptions options_;
};

}  // namespace

bool desktop_available() {
    HWINSTA station = ::GetProcessWindowStation();
    if (!station) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) return false;
    if ((flags.dwFlags & WSF_VISIBLE) == 0) return false;
    // A visible station can still lack a display (Wine without one): a hidden window that cannot
    // be created says so before any dialog is offered.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (!probe) return false;
    ::DestroyWindow(probe);
    return true;
}

std::unique_ptr<model::DesktopDialogs> make_toolkit_dialogs(DialogOptions options) {
    return std::make_unique<Win32DesktopDialogs>(std::move(options));
}

std::unique_ptr<model::DesktopDialogs> make_desktop_dialogs(DialogOptions options) {
    if (!desktop_available()) return nullptr;
    return make_toolkit_dialogs(std::move(options));
}

}  // namespace tandrel::ui
