/*
 * Gives the Qt dialogs their common parts: styled labels, buttons and strips, a fixed-size
 * top-level window, and the opening of links. A caller constructs a DialogWindow, fills it with
 * widgets and calls run(), which blocks in a local event loop. Closing the window reaches
 * closeEvent, which ends that loop through quit_, the link between the two. The factory functions
 * return widgets without a parent, so the caller must put them in a layout or otherwise own them.
 */
#include "ui/qt_look.h"

#include <filesystem>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "ui/notice_texts.h"

namespace tandrel::ui {

namespace {

// The fragment ends with a semicolon, so callers can append declarations or put it inside a rule.
QString font_css(int points, bool bold, std::string_view family = "Segoe UI") {
    return QString("font-family: '%1'; font-size: %2pt; font-weight: %3;")
        .arg(qs(family))
        .arg(points)
        .arg(bold ? "bold" : "normal");
}

void apply_icon(QWidget& window, const DialogOptions& options) {
    for (const auto& file : options.icon_files) {
        // With the error_code overload, a path that cannot be examined is skipped instead of
        // throwing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        const QIcon icon(QString::fromStdString(file.string()));
        // The first regular file ends the search even when Qt cannot load it; the window then
        // keeps its default icon.
        if (!icon.isNull()) window.setWindowIcon(icon);
        return;
    }
}

}  // namespace

// The options are held by reference and must outlive the window; the title is copied for on_shown.
DialogWindow::DialogWindow(std::string_view title, WindowSize size, const DialogOptions& options)
    : title_(title), size_(size), options_(options) {
    setWindowTitle(qs(title));
    // Closing the window must end only the loop in run(), not the whole application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName("dialog");
    // The object-name selector confines the background to this window; a bare declaration would
    // also apply to its child widgets.
    setStyleSheet(QString("QWidget#dialog { background: %1; }").arg(qs(Colors::bg_dark)));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(qs(Colors::bg_dark)));
    setPalette(palette);
    setFixedSize(size.width, size.height);
    apply_icon(*this, options);
}

void DialogWindow::run() {
    QEventLoop loop;
    // This captures a local loop, so quit_ is valid only during run() and is cleared before
    // returning.
    quit_ = [&loop] { loop.quit(); };
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const WindowOrigin origin = window_origin(size_, area.width(), area.height());
        // The primary screen need not start at 0, 0 on a multi-monitor desktop, so its own offset
        // is added.
        move(area.x() + origin.x, area.y() + origin.y);
    }
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    raise();
    activateWindow();
    // The stay-on-top hint brings the window to the front and is dropped after 100 ms. Changing a
    // window flag hides the widget, hence the second show().
    QTimer::singleShot(100, this, [this] {
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        show();
        raise();
        activateWindow();
        setFocus();
    });
    if (options_.on_shown) {
        // The zero timer delays the callback until events are processed, so a callback that closes
        // the window finds the loop running and can end it.
        QTimer::singleShot(0, this, [this] { options_.on_shown(title_); });
    }
    // If the window is already closed, its quit() came before exec() and had no effect; entering
    // the loop now would wait for a close that has already happened.
    if (isVisible()) loop.exec();
    quit_ = nullptr;
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The base class handles the event first, and an ignored close keeps the loop running. Outside
    // run() quit_ is empty.
    if (event->isAccepted() && quit_) quit_();
}

QLabel* make_label(std::string_view text, std::string_view color, int points, bool bold,
                   std::string_view background) {
    auto* label = new QLabel(qs(text));
    QString css = QString("color: %1; %2").arg(qs(color), font_css(points, bold));
    if (!background.empty()) css += QString(" background: %1;").arg(qs(background));
    label->setStyleSheet(css);
    // Texts include values such as the broker name; plain text keeps Qt from reading them as
    // markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* make_button(std::string_view text, std::string_view color, std::string_view hover, int points) {
    auto* button = new QPushButton(qs(text));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; padding: 8px; %3 }"
                                  "QPushButton:hover { background: %2; }")
                              .arg(qs(color), qs(hover), font_css(points, true)));
    return button;
}

QWidget* make_header(std::string_view text, std::string_view background, std::string_view color,
                     int height, int points, int padding) {
    auto* strip = new QWidget;
    strip->setFixedHeight(height);
    strip->setAutoFillBackground(true);
    strip->setStyleSheet(QString("background: %1;").arg(qs(background)));
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(padding, 0, padding, 0);
    QLabel* label = make_label(text, color, points, true);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return strip;
}

QWidget* make_footer() {
    auto* strip = new QWidget;
    strip->setAutoFillBackground(true);
    strip->setStyleSheet(QString("background: %1;").arg(qs(Colors::bg_card)));
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 3, 0, 3);
    QLabel* label = make_label(Texts::footer, Colors::text_secondary, 7, false);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return strip;
}

bool open_https_link(const DialogOptions& options, const std::string& url) {
    if (!is_https_link(url)) return false;
    // A custom opener replaces the system browser entirely, and its result is passed on. Both
    // routes come after the link check.
    if (options.open_link) return options.open_link(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace tandrel::ui
