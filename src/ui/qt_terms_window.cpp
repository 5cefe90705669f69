// The terms-of-use window: the terms text, the tick box and ACEPTAR / RECHAZAR. Only ACEPTAR with
// the box ticked accepts; RECHAZAR and the title bar's close decline.
#include "ui/qt_windows.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/qt_look.h"

namespace tandrel::ui {

namespace {

// Falls back to a 1280 by 720 area when Qt reports no primary screen, so terms_window_size still
// gets usable numbers.
WindowSize terms_size_for_screen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 720);
    return terms_window_size(area.width(), area.height());
}

}  // namespace

// Builds the window from top to bottom, runs it and returns the flag that the button handlers set.
// The flag starts as false, so leaving by a way that does not pass through the accept handler
// counts as declining.
bool run_terms_window(const std::string& terms_text, const DialogOptions& options) {
    bool accepted = false;
    DialogWindow window(Texts::terms_title, terms_size_for_screen(), options);
    // Constructed with the window as parent, the layout hands each widget added below to that
    // window, which deletes them; nothing here needs a delete.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(make_header(Texts::terms_header, Colors::header_gradient, "white", 45, 14, 10));
    QLabel* heading = make_label(Texts::terms_heading, Colors::accent_gold, 9, true);
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(heading);

    auto* text = new QPlainTextEdit;
    text->setObjectName("terms_text");
    text->setReadOnly(true);
    // The length is passed along with the bytes, so the conversion from UTF-8 does not depend on a
    // terminating null.
    text->setPlainText(QString::fromUtf8(terms_text.data(), static_cast<qsizetype>(terms_text.size())));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The cursor is set on the viewport because that inner widget is the one under the mouse; the
    // arrow replaces the text beam of an editable field.
    text->viewport()->setCursor(Qt::ArrowCursor);
    text->setStyleSheet(QString("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3; padding: 10px 12px;"
                                " font-family: 'Consolas', monospace; font-size: 10pt; }")
                            .arg(qs(Colors::text_primary), qs(Colors::bg_input), qs(Colors::border)));
    auto* text_row = new QHBoxLayout;
    text_row->setContentsMargins(12, 0, 12, 6);
    text_row->addWidget(text);
    // Stretch 1 gives the text the height left over by the other rows, which are added without
    // stretch.
    layout->addLayout(text_row, 1);

    auto* tick = new QCheckBox(qs(Texts::terms_check));
    tick->setStyleSheet(QString("QCheckBox { color: %1; font-family: 'Segoe UI'; font-size: 9pt; }"
                                "QCheckBox::indicator { background: %2; border: 1px solid %3; width: 13px; height: 13px; }"
                                "QCheckBox::indicator:checked { background: %4; }")
                            .arg(qs(Colors::text_primary), qs(Colors::bg_input), qs(Colors::border),
                                 qs(Colors::accent_green)));
    auto* tick_row = new QHBoxLayout;
    tick_row->setContentsMargins(12, 0, 12, 0);
    tick_row->addWidget(tick);
    layout->addLayout(tick_row);

    QPushButton* accept = make_button(Texts::accept, Colors::accent_green, Colors::accent_green_hover, 10);
    QPushButton* decline = make_button(Texts::decline, Colors::accent_red, Colors::accent_red_hover, 10);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->setSpacing(4);
    // Equal stretch factors share the width evenly between the two buttons, whatever their
    // captions.
    buttons->addWidget(accept, 1);
    buttons->addWidget(decline, 1);
    layout->addLayout(buttons);
    layout->addWidget(make_footer());

    QObject::connect(accept, &QPushButton::clicked, &window, [&] {
        if (!tick->isChecked()) {
            QMessageBox::warning(&window, qs(Texts::confirm_title), qs(Texts::confirm_text));
            // Leaves the window open and the flag false, so the user can tick the box and press
            // again.
            return;
        }
        // Set before the window closes, so the answer is in place when run() returns.
        accepted = true;
        window.close();
    });
    QObject::connect(decline, &QPushButton::clicked, &window, [&] {
        accepted = false;
        window.close();
    });

    window.run();
    return accepted;
}

}  // namespace tandrel::ui
