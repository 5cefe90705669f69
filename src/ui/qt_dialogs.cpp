// The Qt dialogs behind the DesktopDialogs port: each call starts its own Qt instance, runs the
// window and closes the instance again.
#include <stdexcept>

#include "ui/desktop_dialogs.h"
#include "ui/dialog_look.h"
#include "ui/qt_session.h"
#include "ui/qt_windows.h"

namespace tandrel::ui {

namespace {

// Each override constructs its QtSession before entering the window function and destroys it after
// the result is known. Keep that order: Qt widgets may exist only while an application object
// does.
class QtDesktopDialogs final : public model::DesktopDialogs {
public:
    explicit QtDesktopDialogs(DialogOptions options) : options_(std::move(options)) {}

    bool show_disclaimer() override {
        // Read before the session starts, so an unreadable file throws to the caller without Qt
        // having been started.
        const std::string terms = read_terms_text(options_.terms_file);
        QtSession session;
        return run_terms_window(terms, options_);
    }

    void show_first_time_setup(const std::string& token) override {
        QtSession session;
        run_token_window(token, options_);
    }

    // NoticeWindow::run has true as its one result, so a failure can reach the caller only as an
    // exception.
    bool show_fractional_ibkr_notice(double available_capital, double threshold,
                                     const std::string& currency) override {
        QtSession session;
        return run_ibkr_notice(available_capital, threshold, currency, options_);
    }

    bool show_fractional_mt5_unsupported_notice(const std::string& broker_name,
                                                const std::optional<std::string>& symbol,
                                                std::optional<double> available_capital, double threshold,
                                                const std::string& currency) override {
        QtSession session;
        return run_mt5_notice(broker_name, symbol, available_capital, threshold, currency, options_);
    }

private:
    // Owned here because the window functions take it by reference and DialogWindow keeps that
    // reference while it runs.
    DialogOptions options_;
};

}  // namespace

bool desktop_available() { return qt_platform_for_session().has_value(); }

std::unique_ptr<model::DesktopDialogs> make_toolkit_dialogs(DialogOptions options) {
    // Construction only stores the options; Qt starts with the first dialog call.
    return std::make_unique<QtDesktopDialogs>(std::move(options));
}

std::unique_ptr<model::DesktopDialogs> make_desktop_dialogs(DialogOptions options) {
    // Asked again on each call, with no cached answer here.
    if (!desktop_available()) return nullptr;
    return make_toolkit_dialogs(std::move(options));
}

}  // namespace tandrel::ui
