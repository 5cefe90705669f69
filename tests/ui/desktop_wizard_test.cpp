// The first-run wizard with the desktop windows on an Xvfb display, and the console path when
// there is no desktop: no window is tried, nothing aborts.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include "app/credential_manager.h"
#include "client_start_fixture.h"
#include "platform/secret_store.h"
#include "ui/desktop_dialogs.h"
#include "ui/dialog_look.h"
#include "xvfb_display.h"

namespace tandrel::ui {
namespace {

namespace fs = std::filesystem;

// Returns the first push button whose text equals label exactly, looking only in visible top-level
// windows with this title, so a closed window that still exists is passed over. The label is
// converted with its length because a string_view need not end in a zero. Null means no match, and
// the callers here click the result directly, so title and label must name a shown button.
QPushButton* button_in_window(const std::string& title, std::string_view label) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowTitle() != QString::fromStdString(title)) continue;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()))) return b;
        }
    }
    return nullptr;
}

class DesktopWizard : public app::testing::ClientStartFixture {
protected:
    DesktopWizard() {
        // The store has to exist before the next statement, which dereferences it.
        secret_store = platform::make_os_secret_store();
        credentials = std::make_unique<app::SecureCredentialManager>(
            *secret_store, [this] { return install.data() / ".credentials"; },
            platform::DataProtector(install.key_file(), "machine"), [] { return std::string("h-1"); });
    }
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so desktop stays
        // null without being used.
        if (!display.started()) GTEST_SKIP() << "SKIPPED: Xvfb is not installed (./run deps installs it)";
        DialogOptions options;
        options.terms_file = install.base() / "Disclaimer.md";
        options.open_link = [](const std::string&) { return true; };
        // The windows are answered from inside this callback, so the wizard runs through without a
        // user. The title is recorded before the click, which keeps shown in order of appearance.
        options.on_shown = [this](const std::string& title) {
            shown.push_back(title);
            if (title == Texts::terms_title) {
                // ACEPTAR without the tick opens a message box and leaves the window open, so the
                // tick has to come before the click.
                if (accept_terms) {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        if (auto* tick = w->findChild<QCheckBox*>()) tick->setChecked(true);
                    }
                }
                button_in_window(title, accept_terms ? Texts::accept : Texts::decline)->click();
            } else if (title == Texts::token_title) {
                button_in_window(title, Texts::continue_button)->click();
            }
        };
        desktop = make_desktop_dialogs(options);
        ASSERT_NE(desktop, nullptr) << "the Xvfb display was not taken for a desktop";
        // Only a raw pointer is handed on; desktop remains the owner.
        dialogs = desktop.get();
    }

    // Declared before desktop, so it is destroyed after it: the dialogs go while their X server is
    // still running.
    testing::XvfbDisplay display;
    std::unique_ptr<model::DesktopDialogs> desktop;
    bool accept_terms = true;
    std::vector<std::string> shown;
};

TEST_F(DesktopWizard, DeclinedTermsWindowLeavesNoConfiguration) {
    // The callback reads this flag when the window appears, so setting it after SetUp still takes
    // effect.
    accept_terms = false;
    const std::string out = run("");
    EXPECT_TRUE(exited);
    EXPECT_EQ(exit_status, 0);
    // One title alone proves that the token window was not opened after the refusal.
    EXPECT_EQ(shown, std::vector<std::string>{std::string(Texts::terms_title)});
    EXPECT_NE(out.find("\n[WARN] Setup cancelled. Exiting...\n"), std::string::npos) << out;
    EXPECT_TRUE(logs.contains("[OK] GUI disponible"));
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_FALSE(credentials->get_credential("token"));
}

TEST_F(DesktopWizard, AcceptedTermsAndTheTokenWindowReplaceTheConsoleForms) {
    // The input holds only two answers, so terms and token must be settled by the windows.
    const std::string out = run("1\n1\n");  // market, broker
    ASSERT_TRUE(app) << out;
    EXPECT_EQ(shown, (std::vector<std::string>{std::string(Texts::terms_title), std::string(Texts::token_title)}));
    EXPECT_EQ(out.find("[TARGET] FIRST TIME SETUP"), std::string::npos) << "the console token block ran as well";
    EXPECT_EQ(out.find("ACEPTO"), std::string::npos) << "the console terms ran as well";
    EXPECT_TRUE(fs::exists(config_file()));
    EXPECT_EQ(config_on_disk()["broker"], "test");
}

// No desktop: no dialogs are offered, and a window asked for all the same fails with an error
// instead of ending the process.
TEST(NoDesktop, NoWindowIsOfferedAndNoneAborts) {
    // A null pointer means the variable is unset, an empty string that it is set but empty; both
    // must count as no desktop.
    struct Case {
        const char* name;
        const char* display;
        const char* wayland;
    };
    const Case cases[] = {
        {"neither variable", nullptr, nullptr},
        {"empty variables", "", ""},
        {"an X display nobody serves", ":987", nullptr},
        {"a Wayland socket that does not exist", nullptr, "tandrel-no-such-wayland-0"},
    };
    app::testing::ScopedEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.display) env.set("DISPLAY", c.display); else env.unset("DISPLAY");
        if (c.wayland) env.set("WAYLAND_DISPLAY", c.wayland); else env.unset("WAYLAND_DISPLAY");
        EXPECT_FALSE(desktop_available());
        DialogOptions options;
        options.terms_file = fs::path(TANDREL_SOURCE_DIR) / "resources" / "Disclaimer.md";
        EXPECT_EQ(make_desktop_dialogs(options), nullptr);
        const auto forced = make_toolkit_dialogs(options);
        // Qt by itself ends the process when it can't connect to a display, so reaching the next
        // row is part of the check.
        EXPECT_THROW(forced->show_disclaimer(), std::runtime_error);
        EXPECT_THROW(forced->show_first_time_setup("token"), std::runtime_error);
        EXPECT_THROW(forced->show_fractional_ibkr_notice(100.0, 7500.0, "USD"), std::runtime_error);
    }
}

}  // namespace
}  // namespace tandrel::ui
