// The Win32 windows: terms of use, the token window and the two fractional-mode notices, laid
// out in 96-dpi pixels on a Win32Frame.
#include "ui/win32_windows.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "ui/notice_texts.h"
#include "ui/win32_frame.h"
#include "platform/win32_text.h"

namespace tandrel::ui {

namespace {

constexpr int kFooter = 20;

bool put_on_clipboard(HWND owner, const std::string& text) {
    const std::wstring wide = platform::win32::widen(text);
    if (!::OpenClipboard(owner)) return false;
    bool ok = false;
    if (::EmptyClipboard()) {
        const SIZE_T bytes = (wide.size() + 1) * sizeof(wchar_t);
        if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            if (void* target = ::GlobalLock(memory)) {
                std::memcpy(target, wide.c_str(), bytes);
                ::GlobalUnlock(memory);
                ok = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            }
            if (!ok) ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
    return ok;
}

bool open_link(const DialogOptions& options, const std::string& url) {
    if (!is_https_link(url)) return false;
    if (options.open_link) return options.open_link(url);
    const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
        nullptr, L"open", platform::win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace

bool run_terms_window(const std::string& terms_text, const DialogOptions& options) {
    bool accepted = false;
    Win32Frame frame(Texts::terms_title, &terms_window_size, options);
    const int w = frame.size().width;
    const int h = frame.size().height;
    frame.add_header(std::string(Texts::terms_header), 45, Colors::header_gradient, "white", 14);
    frame.add_label(std::string(Texts::terms_heading), {0, 51, w, 69},
                    {Colors::accent_gold, Colors::bg_dark, 9, true, "Segoe UI", true});
    const int buttons_top = h - kFooter - 8 - 36;
    const int tick_top = buttons_top - 8 - 22;
    frame.add_fill({11, 74, w - 11, tick_top - 5}, Colors::border);
    frame.add_fill({12, 75, w - 12, tick_top - 6}, Colors::bg_input);
    frame.add_edit(terms_text, {12, 85, w - 12, tick_top - 16},
                   {Colors::text_primary, Colors::bg_input, 10, false, "Consolas"}, true, false);
    HWND tick = frame.add_check_box(std::string(Texts::terms_check), {12, tick_top, w - 12, tick_top + 22},
                                    {Colors::text_primary, Colors::bg_dark, 9});
    frame.add_button(std::string(Texts::accept), {8, buttons_top, w / 2 - 2, buttons_top + 36}, Colors::accent_green,
                     Colors::accent_green_hover, 10, [&] {
                         if (::SendMessageW(tick, BM_GETCHECK, 0, 0) != BST_CHECKED) {
                             frame.message_box(Texts::confirm_title, Texts::confirm_text, MB_ICONWARNING);
                             return;
                         }
                         accepted = true;
                         frame.close();
                     });
    frame.add_button(std::string(Texts::decline), {w / 2 + 2, buttons_top, w - 8, buttons_top + 36}, Colors::accent_red,
                     Colors::accent_red_hover, 10, [&] {
                         accepted = false;
                         frame.close();
                     });
    frame.add_footer();
    frame.run();
    return accepted;
}

void run_token_window(const std::string& token, const DialogOptions& options) {
    Win32Frame frame(Texts::token_title, &token_window_size, options);
    const int w = frame.size().width;
    const int h = frame.size().height;
    frame.add_header(std::string(Texts::token_header), 50, Colors::header_gradient, "white", 14);
    frame.add_label(std::string(Texts::token_heading), {0, 75, w, 93},
                    {Colors::accent_gold, Colors::bg_dark, 10, true, "Segoe UI", true});
    const int field_width = 320;
    const int copy_width = 90;
    const int row_left = (w - field_width - 10 - copy_width) / 2;
    const int row_top = 101;
    frame.add_edit(token, {row_left, row_top, row_left + field_width, row_top + 34},
                   {"#000000", Colors::bg_input, 10, false, "Consolas", true}, false, true);
    HWND window = frame.window();
    frame.add_button(std::string(Texts::copy), {row_left + field_width + 10, row_top, row_left + field_width + 10 + copy_width,
                                                row_top + 34},
                     Colors::accent_blue, Colors::accent_blue, 9, [&] {
                         put_on_clipboard(window, token);
                         frame.message_box(Texts::copied_title, Texts::copied_text, MB_ICONINFORMATION);
                     });
    frame.add_label(std::string(Texts::telegram_heading), {0, 165, w, 183},
                    {Colors::text_primary, Colors::bg_dark, 10, true, "Segoe UI", true});
    frame.add_label(std::string(Texts::telegram_hint), {0, 184, w, 200},
                    {Colors::text_secondary, Colors::bg_dark, 9, false, "Segoe UI", true});
    frame.add_button(telegram_button_label(), {(w - 300) / 2, 215, (w + 300) / 2, 259}, Colors::telegram,
                     Colors::telegram_active, 11, [&] { open_link(options, std::string(TelegramBot::url)); }, true);
    const int next_top = h - kFooter - 15 - 40;
    frame.add_button(std::string(Texts::continue_button), {40, next_top, w - 40, next_top + 40}, Colors::accent_green,
                     Colors::accent_green_hover, 11, [&] { frame.close(); });
    frame.add_footer();
    frame.run();
}

namespace {

// Heading strip, scrolling body, the acknowledgement button and the footer.
struct NoticeLayout {
    NoticeLayout(Win32Frame& frame, const std::string& heading, std::string_view background, std::string_view color,
                 int points)
        : frame(frame) {
        const int w = frame.size().width;
        const int h = frame.size().height;
        frame.add_header(heading, 60, background, color, points);
        const int button_top = h - kFooter - 15 - 40;
        frame.add_button(std::string(Texts::acknowledge), {25, button_top, w - 25, button_top + 40}, Colors::accent_green,
                         Colors::accent_green_hover, 11, [&frame] { frame.close(); });
        frame.add_footer();
        body = frame.add_scroll_body({0, 60, w, button_top - 10});
    }

    void paragraph(const std::string& text, const TextStyle& style, int width = 480) {
        const int height = frame.text_height(text, width, style);
        frame.add_label(text, {25, y, 25 + width, y + height}, style, body);
        y += height + 10;
    }

    void box(const std::string& text, const TextStyle& style) {
        const int height = frame.text_height(text, 440, style);
        frame.add_fill({25, y, 25 + 460, y + height + 20}, style.background, body);
        frame.add_label(text, {35, y + 10, 35 + 440, y + 10 + height}, style, body);
        y += height + 20 + 10;
    }

    void card(const OptionCard& option) {
        const TextStyle title{Colors::accent_blue, Colors::bg_card, 9, true};
        const TextStyle description{Colors::text_secondary, Colors::bg_card, 9, false};
        const int title_height = frame.text_height(option.title, 440, title);
        const int text_height = frame.text_height(option.description, 440, description);
        const int height = 6 + title_height + text_height + 6;
        frame.add_fill({25, y, 25 + 460, y + height}, Colors::bg_card, body);
        frame.add_label(option.title, {35, y + 6, 35 + 440, y + 6 + title_height}, title, body);
        frame.add_label(option.description, {35, y + 6 + title_height, 35 + 440, y + 6 + title_height + text_height},
                        description, body);
        y += height + 4;
    }

    bool run() {
        frame.set_content_height(body, y + 10 + 5);
        frame.run();
        return true;
    }

    Win32Frame& frame;
    HWND body = nullptr;
    int y = 15;
};

WindowSize fixed(WindowSize size, int, int) { return size; }

}  // namespace

bool run_ibkr_notice(double available_capital, double threshold, const std::string& currency,
                     const DialogOptions& options) {
    const IbkrNoticeText text = ibkr_notice_text(available_capital, threshold, currency);
    Win32Frame frame(text.title, [](int w, int h) { return fixed(IBKR_NOTICE_SIZE, w, h); }, options);
    NoticeLayout notice(frame, text.heading, Colors::header_gradient, "white", 14);
    notice.paragraph(text.intro, {Colors::text_primary, Colors::bg_dark, 10});
    notice.box(text.warning, {Colors::accent_gold, Colors::bg_input, 9});
    notice.paragraph(text.closing, {Colors::text_secondary, Colors::bg_dark, 9});
    return notice.run();
}

bool run_mt5_notice(const std::string& broker_name, const std::optional<std::string>& symbol,
                    std::optional<double> available_capital, double threshold, const std::string& currency,
                    const DialogOptions& options) {
    const Mt5NoticeText text = mt5_notice_text(broker_name, symbol, available_capital, threshold, currency);
    Win32Frame frame(text.title, [](int w, int h) { return fixed(MT5_NOTICE_SIZE, w, h); }, options);
    NoticeLayout notice(frame, text.heading, Colors::accent_gold, Colors::heading_on_gold, 13);
    notice.paragraph(text.intro, {Colors::text_primary, Colors::bg_dark, 10});
    notice.paragraph(text.options_heading, {Colors::text_primary, Colors::bg_dark, 10, true});
    for (const OptionCard& option : text.options) notice.card(option);
    return notice.run();
}

}  // namespace tandrel::ui
