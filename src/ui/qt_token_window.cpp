// The token window: the token, COPIAR (the token alone onto the clipboard), the button that opens
// the service's Telegram bot, and CONTINUAR.
#include "ui/qt_windows.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/qt_look.h"

namespace tandrel::ui {

namespace {

// Uses the primary screen's full geometry, or 1280 by 720 when there is none, as the input for
// token_window_size.
WindowSize token_size_for_screen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 720);
    return token_window_size(area.width(), area.height());
}

// Returns the label it was given, so that a new label can be styled and added to a layout in one
// expression. The two numbers are pixels of space over and under the text.
QLabel* centred(QLabel* label, int above, int below) {
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(0, above, 0, below);
    return label;
}

}  // namespace

// Nothing is returned: closing by the continue button and by the title bar mean the same to the
// caller. The handlers hold token and options by reference, so both must last until the window is
// done.
void run_token_window(const std::string& token, const DialogOptions& options) {
    DialogWindow window(Texts::token_title, token_size_for_screen(), options);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(make_header(Texts::token_header, Colors::header_gradient, "white", 50, 14, 12));
    layout->addWidget(centred(make_label(Texts::token_heading, Colors::accent_gold, 10, true), 25, 8));

    auto* field = new QLineEdit(QString::fromStdString(token));
    field->setObjectName("token");
    field->setReadOnly(true);
    field->setAlignment(Qt::AlignCenter);
    field->setStyleSheet("QLineEdit { color: black; font-family: 'Consolas', monospace; font-size: 10pt;"
                         " padding-top: 8px; padding-bottom: 8px; }");
    // The width is that of 38 zeros in the font the field reports, plus 24 pixels. If a zero is 8
    // pixels wide, that makes 38 * 8 + 24 = 328. A longer token scrolls inside the field.
    field->setFixedWidth(QFontMetrics(field->font()).horizontalAdvance(QString(38, QChar('0'))) + 24);
    QPushButton* copy = make_button(Texts::copy, Colors::accent_blue, Colors::accent_blue, 9);
    auto* token_row = new QHBoxLayout;
    // This stretch and the one after the button take equal shares of the spare width, which keeps
    // the field and button centred as a pair.
    token_row->addStretch(1);
    token_row->addWidget(field);
    token_row->addSpacing(10);
    token_row->addWidget(copy);
    token_row->addStretch(1);
    layout->addLayout(token_row);

    layout->addWidget(centred(make_label(Texts::telegram_heading, Colors::text_primary, 10, true), 30, 0));
    layout->addWidget(centred(make_label(Texts::telegram_hint, Colors::text_secondary, 9, false), 0, 0));

    auto* telegram = new QPushButton(QString::fromStdString(telegram_button_label()));
    telegram->setObjectName("telegram");
    telegram->setCursor(Qt::PointingHandCursor);
    // Every %1 takes the first argument, so the border has the same colour as the button's face.
    telegram->setStyleSheet(QString("QPushButton { background: %1; color: white; border: 2px outset %1; padding: 10px;"
                                    " font-family: 'Segoe UI'; font-size: 11pt; font-weight: bold; }"
                                    "QPushButton:hover, QPushButton:pressed { background: %2; border-style: inset; }")
                                .arg(qs(Colors::telegram), qs(Colors::telegram_active)));
    auto* telegram_row = new QHBoxLayout;
    telegram_row->setContentsMargins(15, 15, 15, 15);
    telegram_row->addStretch(1);
    telegram_row->addWidget(telegram);
    telegram_row->addStretch(1);
    layout->addLayout(telegram_row);
    // Takes up the spare height, pushing the continue button and the footer to the bottom edge.
    layout->addStretch(1);

    QPushButton* next = make_button(Texts::continue_button, Colors::accent_green, Colors::accent_green_hover, 11);
    auto* next_row = new QHBoxLayout;
    next_row->setContentsMargins(40, 15, 40, 15);
    next_row->addWidget(next);
    layout->addLayout(next_row);
    layout->addWidget(make_footer());

    QObject::connect(copy, &QPushButton::clicked, &window, [&] {
        // Copies the token passed in and not the field's text, so what is selected in the field
        // makes no difference.
        QGuiApplication::clipboard()->setText(QString::fromStdString(token));
        QMessageBox::information(&window, qs(Texts::copied_title), qs(Texts::copied_text));
    });
    // The handler leaves the window open, so the token can still be copied after the link has been
    // followed.
    QObject::connect(telegram, &QPushButton::clicked, &window,
                     [&] { open_https_link(options, std::string(TelegramBot::url)); });
    QObject::connect(next, &QPushButton::clicked, &window, [&] { window.close(); });

    window.run();
}

}  // namespace tandrel::ui
