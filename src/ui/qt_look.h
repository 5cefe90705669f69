#pragma once
// The look every Qt dialog shares (colours, fonts, buttons, header, footer, placement, front
// raising) and the window that runs its own event loop until it is closed.
#include <functional>
#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

#include "ui/desktop_dialogs.h"
#include "ui/dialog_look.h"

class QLabel;
class QPushButton;
class QBoxLayout;

namespace tandrel::ui {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A top-level window whose close (button or title bar) ends run().
class DialogWindow : public QWidget {
public:
    DialogWindow(std::string_view title, WindowSize size, const DialogOptions& options);
    // Shows, places, raises and focuses the window and runs its event loop until it is closed.
    void run();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::string title_;
    WindowSize size_;
    const DialogOptions& options_;
    std::function<void()> quit_;
};

// A label; colour a key of the table; point size and weight.
QLabel* make_label(std::string_view text, std::string_view color, int points, bool bold,
                   std::string_view background = {});
// A flat button with white bold text and the hand cursor; it switches to hover while the pointer
// is over it.
QPushButton* make_button(std::string_view text, std::string_view color, std::string_view hover, int points);
// The strip at the top: background, height, the heading in white or another colour.
QWidget* make_header(std::string_view text, std::string_view background, std::string_view color,
                     int height, int points, int padding);
// The full-width footer strip at the bottom.
QWidget* make_footer();

// Opens an https link through the options' opener or the system browser; other links are refused.
bool open_https_link(const DialogOptions& options, const std::string& url);

}  // namespace tandrel::ui
