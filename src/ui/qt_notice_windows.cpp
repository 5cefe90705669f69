// The two fractional-mode notices: a heading strip, a scrolling body and HE LEÍDO Y COMPRENDO.
// Both the button and the title bar's close count as acknowledged.
#include "ui/qt_windows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/notice_texts.h"
#include "ui/qt_look.h"

namespace tandrel::ui {

namespace {

// The default width fits the notice body: 560 minus the margins of 25 and 5 leaves 530, so 480
// keeps 50 pixels free for the vertical scroll bar. Long texts wrap and grow downwards.
QLabel* paragraph(const std::string& text, std::string_view color, int points, bool bold, int width = 480) {
    QLabel* label = make_label(text, color, points, bold);
    label->setWordWrap(true);
    label->setMaximumWidth(width);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Header, scrolling body (filled by the caller) and the button with the footer below it.
class NoticeWindow {
public:
    // Builds the fixed frame and leaves body_ empty. Callers add their paragraphs through body()
    // and then call run().
    NoticeWindow(const std::string& title, WindowSize size, const DialogOptions& options,
                 const std::string& heading, std::string_view heading_background,
                 std::string_view heading_color, int heading_points)
        : window_(title, size, options) {
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(make_header(heading, heading_background, heading_color, 60, heading_points, 15));

        auto* scroll = new QScrollArea;
        // The content follows the viewport's width, which suits wrapped text without a horizontal
        // scroll bar.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QString("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }")
                                  .arg(qs(Colors::bg_dark)));
        auto* content = new QWidget;
        // The layout is installed before setWidget(), as QScrollArea requires for the content to
        // show. Widgets added to it later are laid out normally.
        body_ = new QVBoxLayout(content);
        body_->setContentsMargins(25, 15, 5, 5);
        body_->setSpacing(10);
        scroll->setWidget(content);
        // Stretch 1 gives the scroll area all the spare height, so the header, button and footer
        // stay in view however long the text is.
        layout->addWidget(scroll, 1);

        QPushButton* done = make_button(Texts::acknowledge, Colors::accent_green, Colors::accent_green_hover, 11);
        auto* done_row = new QHBoxLayout;
        done_row->setContentsMargins(25, 10, 25, 15);
        done_row->addWidget(done);
        layout->addLayout(done_row);
        layout->addWidget(make_footer());
        // The button takes the same path as the title bar: close() leads to
        // DialogWindow::closeEvent, which ends the loop.
        QObject::connect(done, &QPushButton::clicked, &window_, [this] { window_.close(); });
    }

    // Fill the body before run(), which appends the closing stretch; anything added afterwards
    // would land below it.
    QVBoxLayout& body() { return *body_; }

    bool run() {
        body_->addSpacing(10);
        // The stretch takes up the leftover height, keeping short notices at the top instead of
        // spreading their paragraphs apart.
        body_->addStretch(1);
        window_.run();
        return true;
    }

private:
    // Owns the whole widget tree through Qt's parent links, so destroying the notice frees the raw
    // pointers created above. body_ merely points into that tree and must not be deleted.
    DialogWindow window_;
    QVBoxLayout* body_ = nullptr;
};

}  // namespace

// The notice is a local, so its widgets are gone by the time this returns and the caller's
// QtSession ends.
bool run_ibkr_notice(double available_capital, double threshold, const std::string& currency,
                     const DialogOptions& options) {
    const IbkrNoticeText text = ibkr_notice_text(available_capital, threshold, currency);
    NoticeWindow notice(text.title, IBKR_NOTICE_SIZE, options, text.heading, Colors::header_gradient, "white", 14);
    notice.body().addWidget(paragraph(text.intro, Colors::text_primary, 10, false));
    QLabel* box = paragraph(text.warning, Colors::accent_gold, 9, false, 460);
    // setStyleSheet replaces the whole sheet, so the box declarations are appended to the existing
    // one; otherwise the colour and font from make_label would be lost.
    box->setStyleSheet(box->styleSheet() + QString(" background: %1; padding: 10px;").arg(qs(Colors::bg_input)));
    notice.body().addWidget(box);
    notice.body().addWidget(paragraph(text.closing, Colors::text_secondary, 9, false));
    return notice.run();
}

bool run_mt5_notice(const std::string& broker_name, const std::optional<std::string>& symbol,
                    std::optional<double> available_capital, double threshold, const std::string& currency,
                    const DialogOptions& options) {
    const Mt5NoticeText text = mt5_notice_text(broker_name, symbol, available_capital, threshold, currency);
    NoticeWindow notice(text.title, MT5_NOTICE_SIZE, options, text.heading, Colors::accent_gold,
                        Colors::heading_on_gold, 13);
    notice.body().addWidget(paragraph(text.intro, Colors::text_primary, 10, false));
    notice.body().addWidget(paragraph(text.options_heading, Colors::text_primary, 10, true));
    // The cards get a layout of their own to sit 4 pixels apart, while the body spaces its items
    // by 10.
    auto* cards = new QVBoxLayout;
    cards->setSpacing(4);
    for (const OptionCard& option : text.options) {
        auto* card = new QWidget;
        card->setObjectName("card");
        // Makes Qt paint the style sheet background on a plain QWidget. The "card" selector keeps
        // that background from being applied to the labels inside.
        card->setAttribute(Qt::WA_StyledBackground, true);
        card->setStyleSheet(QString("QWidget#card { background: %1; }").arg(qs(Colors::bg_card)));
        card->setMaximumWidth(460);
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setContentsMargins(10, 6, 10, 6);
        // 440 is the card's maximum of 460 less its side margins of 10 each; change them together.
        card_layout->addWidget(paragraph(option.title, Colors::accent_blue, 9, true, 440));
        card_layout->addWidget(paragraph(option.description, Colors::text_secondary, 9, false, 440));
        cards->addWidget(card);
    }
    // The body takes ownership of the nested layout, and the cards become children of the content
    // widget.
    notice.body().addLayout(cards);
    return notice.run();
}

}  // namespace tandrel::ui
