// The Qt windows on an Xvfb display of the test's own, driven through Qt's widget tree the way a
// user would: tick, click, close from the title bar. A screenshot of each window is kept in
// build-*/artifacts/ui/.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/desktop_dialogs.h"
#include "ui/dialog_look.h"
#include "xvfb_display.h"

namespace tandrel::ui {
namespace {

namespace fs = std::filesystem;

// Finds a window by its exact title among the visible ones, since a closed window may still be
// listed by Qt. Returns null when there is none.
QWidget* window_titled(const std::string& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == QString::fromStdString(title)) return w;
    }
    return nullptr;
}

// Searches all descendants of the window, so the layout may change without breaking the tests, but
// the text must match exactly, padding included. Null when no button has it.
QPushButton* button_labelled(QWidget& window, std::string_view text) {
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) return b;
    }
    return nullptr;
}

// Joins the labels with line breaks, so a text is found whichever label holds it, but not when it
// is split across two labels.
QString all_label_text(QWidget& window) {
    QString text;
    for (QLabel* l : window.findChildren<QLabel*>()) text += l->text() + "\n";
    return text;
}

void keep_screenshot(QWidget& window, const std::string& name) {
    const fs::path folder = TANDREL_UI_ARTIFACTS;
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    // The assertion returns from this helper only; the calling test is marked as failed and
    // carries on, so the window still gets its click.
    ASSERT_TRUE(window.grab().save(QString::fromStdString(file.string()), "PNG")) << file;
}

struct SeenBox {
    QString title;
    QString text;
};

// Clicks the button and answers the message box it opens; what the box said is returned.
SeenBox click_and_answer_box(QPushButton& button) {
    SeenBox seen;
    // The timer must be queued before the click: the click doesn't return until the box is closed,
    // and the box's own event loop is what fires the timer. The lambda writes to a local by
    // reference, so use this helper only for a button that opens a box.
    QTimer::singleShot(0, [&seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            // Title and text are read before accept, which closes the box and lets the click
            // return.
            seen = {box->windowTitle(), box->text()};
            box->accept();
        }
    });
    button.click();
    return seen;
}

class QtWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.started()) GTEST_SKIP() << "SKIPPED: Xvfb is not installed (./run deps installs it)";
        options.terms_file = fs::path(TANDREL_SOURCE_DIR) / "resources" / "Disclaimer.md";
        options.open_link = [this](const std::string& url) {
            opened_links.push_back(url);
            return true;
        };
        options.on_shown = [this](const std::string& title) {
            QWidget* window = window_titled(title);
            // A failed assertion leaves only this callback, before drive could be handed a null
            // window.
            ASSERT_NE(window, nullptr) << title;
            // Recorded before drive runs, so inside drive the size already counts the current
            // window.
            shown_titles.push_back(title);
            if (drive) drive(*window);
        };
    }

    // The first member, hence the last one destroyed.
    testing::XvfbDisplay display;  // 1280 x 720
    DialogOptions options;
    std::function<void(QWidget&)> drive;
    std::vector<std::string> shown_titles;
    std::vector<std::string> opened_links;
};

TEST_F(QtWindows, TermsAreAcceptedOnlyWithTheBoxTicked) {
    struct Case {
        const char* name;
        std::function<void(QWidget&)> act;
        bool accepted;
    };
    const Case cases[] = {
        {"accept with the tick",
         [](QWidget& w) {
             w.findChild<QCheckBox*>()->setChecked(true);
             button_labelled(w, Texts::accept)->click();
         },
         true},
        {"decline",
         [](QWidget& w) {
             // The box is ticked on purpose: declining must win over the tick.
             w.findChild<QCheckBox*>()->setChecked(true);
             button_labelled(w, Texts::decline)->click();
         },
         false},
        {"title bar close", [](QWidget& w) { w.close(); }, false},
        {"accept without the tick, then with it",
         [](QWidget& w) {
             // All of this happens within one show_disclaimer call: the first click only brings up
             // the box, the window stays, and the second click, now with the tick, accepts.
             const SeenBox box = click_and_answer_box(*button_labelled(w, Texts::accept));
             EXPECT_EQ(box.title.toStdString(), Texts::confirm_title);
             EXPECT_EQ(box.text.toStdString(), Texts::confirm_text);
             EXPECT_TRUE(w.isVisible()) << "ACEPTAR without the tick closed the window";
             w.findChild<QCheckBox*>()->setChecked(true);
             button_labelled(w, Texts::accept)->click();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced for each row before its window opens, because it refers to that row's case.
        drive = [&](QWidget& w) {
            EXPECT_EQ(w.size(), QSize(850, 650));  // the lower limits on a 1280 x 720 screen
            const QString terms = w.findChild<QPlainTextEdit*>()->toPlainText();
            EXPECT_TRUE(terms.startsWith("# Términos de Uso y Aviso de Riesgos")) << terms.left(60).toStdString();
            EXPECT_TRUE(all_label_text(w).contains(QString::fromUtf8(Texts::terms_heading.data())));
            // True for the first row only, so four windows leave one screenshot.
            if (shown_titles.size() == 1) keep_screenshot(w, "terms");
            c.act(w);
        };
        const auto dialogs = make_toolkit_dialogs(options);
        // The call returns once the window has closed; drive has run inside it by then.
        EXPECT_EQ(dialogs->show_disclaimer(), c.accepted);
    }
    // One title per row: the message box in the last row is not reported through on_shown.
    EXPECT_EQ(shown_titles.size(), std::size(cases));
}

TEST_F(QtWindows, TheTokenWindowCopiesExactlyTheTokenAndOpensTheBot) {
    const std::string token = "abcdefgh-1111-4222-8333-44445555wxyz";
    QString clipboard;
    SeenBox box;
    bool open_after_link = false;
    // The window is gone when the show call returns, so what it did is copied into locals here and
    // compared afterwards.
    drive = [&](QWidget& w) {
        EXPECT_EQ(w.size(), QSize(750, 550));
        EXPECT_EQ(w.findChild<QLineEdit*>()->text().toStdString(), token);
        keep_screenshot(w, "token");
        box = click_and_answer_box(*button_labelled(w, Texts::copy));
        // Read while the window is still open, right after the copy box has been answered.
        clipboard = QGuiApplication::clipboard()->text();
        button_labelled(w, telegram_button_label())->click();
        // Must be taken before the continue button is clicked, as that closes the window and would
        // hide whether the link button had done so.
        open_after_link = w.isVisible();
        button_labelled(w, Texts::continue_button)->click();
    };
    make_toolkit_dialogs(options)->show_first_time_setup(token);
    // If no window or a second one was shown, the values below mean nothing, so the test ends
    // here.
    ASSERT_EQ(shown_titles, std::vector<std::string>{std::string(Texts::token_title)});
    EXPECT_EQ(clipboard.toStdString(), token);
    EXPECT_EQ(box.title.toStdString(), Texts::copied_title);
    EXPECT_EQ(box.text.toStdString(), Texts::copied_text);
    EXPECT_EQ(opened_links, std::vector<std::string>{std::string(TelegramBot::url)});
    EXPECT_TRUE(open_after_link) << "the Telegram button closed the window";
}

// Closing from the title bar counts as acknowledged here, whereas for the terms the same action
// counts as a refusal: a notice asks for no consent.
TEST_F(QtWindows, TheNoticesAreAcknowledgedByTheButtonAndByTheTitleBar) {
    struct Case {
        // In the rows answered by the button this is also the screenshot's file name.
        const char* name;
        bool ibkr;
        bool by_button;
        QSize size;
        // The rows of one notice look for different passages, so together they cover more of its
        // text. The capital 4999.5 must appear as $4,999.50.
        const char* expected_text;
    };
    const Case cases[] = {
        {"ibkr_notice", true, true, {560, 600}, "Tu capital disponible en IBKR ($4,999.50 USD) está por debajo de $7,500."},
        {"ibkr title bar", true, false, {560, 600}, "⚠️ Las operaciones SHORT (venta en descubierto) NO se benefician"},
        {"mt5_notice", false, true, {560, 640}, "Pero Demo-Server no acepta lotes fraccionarios, así que"},
        {"mt5 title bar", false, false, {560, 640}, "3. No hacer nada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive = [&](QWidget& w) {
            EXPECT_EQ(w.size(), c.size);
            EXPECT_TRUE(all_label_text(w).contains(QString::fromUtf8(c.expected_text))) << all_label_text(w).toStdString();
            // Both ways out have to lead to the same result, true, which is checked after the call
            // returns.
            if (c.by_button) {
                keep_screenshot(w, c.name);
                button_labelled(w, Texts::acknowledge)->click();
            } else {
                w.close();
            }
        };
        const auto dialogs = make_toolkit_dialogs(options);
        const bool acknowledged =
            c.ibkr ? dialogs->show_fractional_ibkr_notice(4999.5, 7500.0, "USD")
                   : dialogs->show_fractional_mt5_unsupported_notice("Demo-Server", std::nullopt, 4999.5, 7500.0, "USD");
        EXPECT_TRUE(acknowledged);
    }
    EXPECT_EQ(shown_titles.size(), std::size(cases));
}

}  // namespace
}  // namespace tandrel::ui
