// The Win32 windows under Wine, driven from a second thread the way a user would: the window is
// found by its title, its buttons by their text, clicked with BM_CLICK; message boxes are read
// and answered; a screenshot of each window is kept in artifacts/ui/ of the build folder.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32_text.h"
#include "ui/desktop_dialogs.h"
#include "ui/dialog_look.h"

namespace tandrel::ui {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::widen;

// For a window of this process GetWindowTextW sends WM_GETTEXT to the thread that owns it, so the
// dialog must be pumping messages when the driver thread calls this. The zeroed buffer turns a
// failed call into an empty string; text beyond 4094 characters is cut.
std::string text_of(HWND window) {
    wchar_t text[4096] = {};
    ::GetWindowTextW(window, text, 4095);
    return narrow(text);
}

// EnumChildWindows also goes into nested children, so the first descendant whose whole text equals
// the argument is found, or null. The callback cannot capture, so the search state travels through
// the LPARAM; it can live on the stack because the enumeration is over before this returns.
HWND child_with_text(HWND window, std::string_view text) {
    struct Search {
        std::string text;
        HWND found = nullptr;
    } search{std::string(text)};
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            if (text_of(child) != s->text) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Finds controls whose text is not known beforehand, such as the tick box or the token field, by
// window class and style. Null when nothing matches.
HWND child_of_class(HWND window, const wchar_t* window_class, LONG style_bits) {
    struct Search {
        const wchar_t* window_class;
        LONG style_bits;
        HWND found = nullptr;
    } search{window_class, style_bits};
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            wchar_t name[64] = {};
            ::GetClassNameW(child, name, 63);
            const LONG style = ::GetWindowLongW(child, GWL_STYLE);
            // Class names do not depend on case, hence _wcsicmp. All the bits asked for must be
            // set: BS_AUTOCHECKBOX is 3, so a push button (0) or a default push button (1) does
            // not pass the mask.
            if (_wcsicmp(name, s->window_class) != 0 || (style & s->style_bits) != s->style_bits) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The window's client area as the screen shows it, painted through, as a 24-bit BMP.
void keep_screenshot(HWND window, const std::string& name) {
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT client{};
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    // GetClientRect leaves left and top at 0, so right and bottom are the width and height.
    const int w = client.right;
    const int h = client.bottom;
    // The copy is taken from the screen, not from the window, so anything lying over the window
    // would be in the picture too.
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A positive height makes the rows run bottom-up, as in a BMP file, so the bits can be written
    // out unchanged.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The bitmap has to be selected out again before it is deleted, so the previous object is kept
    // to put back.
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    // Rows are padded to a multiple of four bytes. A width of 850 needs 2550 bytes of colour; 2553
    // masked gives 2552.
    const int stride = (w * 3 + 3) & ~3;
    fs::create_directories("artifacts/ui");
    const fs::path file = fs::path("artifacts/ui") / (name + ".bmp");
    if (FILE* out = _wfopen(file.wstring().c_str(), L"wb")) {
        BITMAPFILEHEADER header{};
        header.bfType = 0x4d42;
        // The pixels follow the two headers, 14 + 40 = 54 bytes in. For 850 x 650 the whole file
        // is 54 + 2552 * 650 = 1658854 bytes.
        header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        header.bfSize = header.bfOffBits + static_cast<DWORD>(stride * h);
        std::fwrite(&header, sizeof(header), 1, out);
        std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, out);
        std::fwrite(bits, static_cast<std::size_t>(stride) * h, 1, out);
        std::fclose(out);
    }
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    EXPECT_TRUE(fs::exists(file)) << file;
}

// A message box titled so, once it is up: its text, then it is answered with OK. The box belongs
// to the dialog's thread, which opened it from the click; this waits for it to appear.
std::optional<std::string> answer_message_box(std::string_view title) {
    // After five seconds without a box the result is nullopt, which differs from the text the
    // callers expect and so fails their check instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Dialogs and message boxes have the class #32770; asking for it keeps another kind of
        // window with the same title from matching.
        if (HWND box = ::FindWindowW(L"#32770", widen(title).c_str())) {
            wchar_t text[512] = {};
            ::GetDlgItemTextW(box, 0xFFFF, text, 511);
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            // The text was read before OK was posted, since the box may already be gone by now.
            return narrow(text);
        }
        std::this_thread::yield();
    }
    return std::nullopt;
}

// Gives an empty string when the clipboard cannot be opened or holds no Unicode text. The handle
// stays the clipboard's property, so it is locked and copied from but not freed.
std::string clipboard_text() {
    std::string text;
    if (!::OpenClipboard(nullptr)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = narrow(wide);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

// Runs drive(window) on a second thread once the dialog says its window is shown.
class Driver {
public:
    // The callback stored in the options points back to this object, so no dialog may be shown
    // with them once the driver is gone.
    explicit Driver(DialogOptions& options) {
        options.on_shown = [this](const std::string& title) {
            std::lock_guard lock(mutex_);
            shown_.push_back(title);
            if (drive_) {
                const HWND window = ::FindWindowW(nullptr, widen(title).c_str());
                // Assigning to a thread that is still joinable ends the program, so one set()
                // serves one shown window and a join must come before the next.
                worker_ = std::thread([this, window] { drive_(window); });
            }
        };
    }
    ~Driver() { join(); }
    // Joins first because the worker runs drive_ in place: replacing it during a run would pull
    // the function from under it. For the same reason call this only while no dialog is up.
    void set(std::function<void(HWND)> drive) {
        join();
        drive_ = std::move(drive);
    }
    void join() {
        if (worker_.joinable()) worker_.join();
    }
    // Returns a copy, so the caller can read it without holding the lock.
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::function<void(HWND)> drive_;
    std::thread worker_;
};

// Posted, not sent: a handler that opens a message box returns only when the box is answered, and
// the thread waiting on a sent click is the one that has to answer it. A missing button fails the
// test but leaves only this function; the caller goes on.
void click(HWND window, std::string_view label) {
    HWND button = child_with_text(window, label);
    ASSERT_NE(button, nullptr) << label;
    ::PostMessageW(button, BM_CLICK, 0, 0);
}

class Win32Windows : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "SKIPPED: no X display for Wine (./run deps installs Xvfb)";
    }
    // The options are declared before the driver, so they exist when its constructor writes
    // on_shown into them.
    Win32Windows() : driver(options) {
        options.terms_file = fs::path(TANDREL_SOURCE_DIR) / "resources" / "Disclaimer.md";
        // Links are recorded instead of opened, and true tells the dialog that opening worked.
        options.open_link = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
    }
    DialogOptions options;
    Driver driver;
    std::vector<std::string> opened;
};

TEST_F(Win32Windows, TermsAreAcceptedOnlyWithTheBoxTicked) {
    ASSERT_TRUE(desktop_available()) << "Wine offers no interactive window station";
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        bool accepted;
    };
    const Case cases[] = {
        {"accept with the tick",
         [](HWND w) {
             RECT client{};
             ::GetClientRect(w, &client);
             EXPECT_EQ(client.right, 850);  // the lower limits on a 1280 x 720 screen at 96 dpi
             EXPECT_EQ(client.bottom, 650);
             keep_screenshot(w, "terms");
             ::SendMessageW(child_of_class(w, L"BUTTON", BS_AUTOCHECKBOX), BM_SETCHECK, BST_CHECKED, 0);
             click(w, Texts::accept);
         },
         true},
        {"decline", [](HWND w) { click(w, Texts::decline); }, false},
        {"title bar close", [](HWND w) { ::PostMessageW(w, WM_CLOSE, 0, 0); }, false},
        {"accept without the tick, then with it",
         [](HWND w) {
             click(w, Texts::accept);
             // The box must be answered before the tick is set, as the second click on accept is
             // meant for the window beneath it.
             EXPECT_EQ(answer_message_box(Texts::confirm_title), std::string(Texts::confirm_text));
             EXPECT_TRUE(::IsWindow(w)) << "ACEPTAR without the tick closed the window";
             ::SendMessageW(child_of_class(w, L"BUTTON", BS_AUTOCHECKBOX), BM_SETCHECK, BST_CHECKED, 0);
             click(w, Texts::accept);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.set(c.act);
        // The call blocks this thread until the window closes, while the case's function acts on
        // it from the worker.
        EXPECT_EQ(make_toolkit_dialogs(options)->show_disclaimer(), c.accepted);
        // The window can close before the worker has finished its last checks; they should still
        // count under this case's trace.
        driver.join();
    }
    EXPECT_EQ(driver.shown().size(), std::size(cases));
}

TEST_F(Win32Windows, TheTokenWindowCopiesExactlyTheTokenAndOpensTheBot) {
    const std::string token = "abcdefgh-1111-4222-8333-44445555wxyz";
    std::optional<std::string> box;
    std::string clipboard;
    std::string field;
    // The function fills locals of the test by reference, so they may be read only after the join
    // below.
    driver.set([&](HWND w) {
        RECT client{};
        ::GetClientRect(w, &client);
        EXPECT_EQ(client.right, 750);
        EXPECT_EQ(client.bottom, 550);
        keep_screenshot(w, "token");
        field = text_of(child_of_class(w, L"EDIT", ES_READONLY));
        click(w, Texts::copy);
        // Seeing the box first means the posted click has been handled at least that far before
        // the clipboard is read.
        box = answer_message_box(Texts::copied_title);
        clipboard = clipboard_text();
        ::SendMessageW(child_with_text(w, telegram_button_label()), BM_CLICK, 0, 0);
        // The click on the Telegram button was sent, not posted, so its handler has finished when
        // this is checked.
        EXPECT_TRUE(::IsWindow(w)) << "the Telegram button closed the window";
        click(w, Texts::continue_button);
    });
    make_toolkit_dialogs(options)->show_first_time_setup(token);
    driver.join();
    EXPECT_EQ(field, token);
    EXPECT_EQ(box, std::string(Texts::copied_text));
    EXPECT_EQ(clipboard, token);
    // Comparing the whole list also proves that no second link was opened.
    EXPECT_EQ(opened, std::vector<std::string>{std::string(TelegramBot::url)});
}

TEST_F(Win32Windows, TheNoticesAreAcknowledgedByTheButtonAndByTheTitleBar) {
    struct Case {
        const char* name;
        bool ibkr;
        bool by_button;
        const char* expected_text;
    };
    // The amounts passed below as 4999.5 and 7500.0 must appear in the IBKR text as $4,999.50 and
    // $7,500.
    const Case cases[] = {
        {"ibkr_notice", true, true, "Tu capital disponible en IBKR ($4,999.50 USD) está por debajo de $7,500."},
        {"mt5_notice", false, true, "3. No hacer nada"},
        {"mt5 title bar", false, false, "Tienes tres opciones, ninguna obligatoria:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool text_found = false;
        driver.set([&](HWND w) {
            // The enumeration already reaches nested children, so the inner one can add a text
            // twice; that does no harm to a substring search. Each text ends in a newline, so the
            // expected text must lie within a single control.
            std::string all;
            ::EnumChildWindows(
                w,
                [](HWND child, LPARAM l) -> BOOL {
                    ::EnumChildWindows(
                        child,
                        [](HWND inner, LPARAM l2) -> BOOL {
                            *reinterpret_cast<std::string*>(l2) += text_of(inner) + "\n";
                            return TRUE;
                        },
                        l);
                    *reinterpret_cast<std::string*>(l) += text_of(child) + "\n";
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&all));
            text_found = all.find(c.expected_text) != std::string::npos;
            if (c.by_button) {
                keep_screenshot(w, c.name);
                click(w, Texts::acknowledge);
            } else {
                ::PostMessageW(w, WM_CLOSE, 0, 0);
            }
        });
        const auto dialogs = make_toolkit_dialogs(options);
        // Both ways of closing a notice, button and title bar, must give true.
        EXPECT_TRUE(c.ibkr ? dialogs->show_fractional_ibkr_notice(4999.5, 7500.0, "USD")
                           : dialogs->show_fractional_mt5_unsupported_notice("Demo-Server", std::nullopt, 4999.5,
                                                                            7500.0, "USD"));
        driver.join();
        EXPECT_TRUE(text_found);
    }
}

}  // namespace
}  // namespace tandrel::ui
