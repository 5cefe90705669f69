/*
 * Builds a fixed-size dialog out of plain Win32 controls and runs it. The constructor creates and
 * places the window; callers then add fills, labels, buttons and edits in 96-dpi pixels and call
 * run(), which pumps messages until the window is destroyed. Messages for the frame and its scroll
 * bodies arrive at handle() through window_procedure, and handle() finds the control or body
 * concerned by its window handle in controls_ or bodies_. Fonts and brushes are created on first
 * use and kept until the destructor.
 */
#include "ui/win32_frame.h"

#include <windowsx.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/win32_text.h"

namespace tandrel::ui {

using platform::win32::widen;

namespace {

constexpr wchar_t kFrameClass[] = L"TandrelDialog";
constexpr wchar_t kBodyClass[] = L"TandrelDialogBody";
// Taken from the WM_APP range, which Windows leaves to applications, so it cannot clash with a
// system message.
constexpr UINT kShownMessage = WM_APP + 1;
constexpr UINT_PTR kTopmostTimer = 1;
constexpr int kWheelStep = 20;  // 96-dpi pixels per wheel notch

// Per-monitor DPI awareness, once per process: V2 where the system has it, then the per-monitor
// setting of Windows 8.1, then system awareness; each is looked up so that older systems start.
void set_dpi_awareness_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        using ContextCall = BOOL(WINAPI*)(HANDLE);
        if (auto set_context = reinterpret_cast<ContextCall>(
                reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
            if (set_context(reinterpret_cast<HANDLE>(-4))) return;  // PER_MONITOR_AWARE_V2
        }
        if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
            using AwarenessCall = HRESULT(WINAPI*)(int);
            if (auto set_awareness = reinterpret_cast<AwarenessCall>(
                    reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
                if (SUCCEEDED(set_awareness(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
            }
        }
        using AwareCall = BOOL(WINAPI*)();
        if (auto set_aware = reinterpret_cast<AwareCall>(
                reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDPIAware")))) {
            set_aware();
        }
    });
}

// Asks GetDpiForWindow where user32 has it, then the device context, and settles for 96 when
// neither gives a value. The result is never zero, which matters because the frame divides by it.
int dpi_of(HWND window) {
    using DpiCall = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<DpiCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi) {
        if (const UINT dpi = get_dpi(window)) return static_cast<int>(dpi);
    }
    HDC dc = ::GetDC(window);
    const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ::ReleaseDC(window, dc);
    return dpi > 0 ? dpi : 96;
}

// Registers both window classes once per process, so later frames reuse them. They start out with
// the default procedure; the constructor and add_scroll_body switch each window to
// window_procedure once its user data holds the frame.
void register_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW frame{};
        frame.cbSize = sizeof(frame);
        frame.lpfnWndProc = &DefWindowProcW;
        frame.hInstance = ::GetModuleHandleW(nullptr);
        frame.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        frame.lpszClassName = kFrameClass;
        ::RegisterClassExW(&frame);
        WNDCLASSEXW body = frame;
        body.lpszClassName = kBodyClass;
        ::RegisterClassExW(&body);
    });
}

// Edit controls break lines at CR LF, so a lone LF gets a CR in front while an existing pair stays
// as it is: "a\nb\r\nc" becomes "a\r\nb\r\nc".
std::wstring with_crlf(const std::string& text) {
    std::wstring wide = widen(text);
    std::wstring out;
    out.reserve(wide.size() + wide.size() / 16);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) out += L'\r';
        out += wide[i];
    }
    return out;
}

}  // namespace

// COLORREF keeps red in the lowest byte, so the channels are taken apart and put together again:
// 0x112233 becomes 0x00332211. "white" is the one name handled here; other values go to rgb_of.
COLORREF colorref(std::string_view hex) {
    const unsigned rgb = hex == "white" ? 0xffffffu : rgb_of(hex);
    return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// Creates the window at a provisional size, because its DPI and monitor are known only once it
// exists, and then resizes it. size_for_screen is given the monitor in 96-dpi pixels: 2560 by 1440
// at 144 dpi is passed as 1707 by 960. Throws when the window cannot be created.
Win32Frame::Win32Frame(std::string_view title, const std::function<WindowSize(int, int)>& size_for_screen,
                       const DialogOptions& options)
    : title_(title), options_(options) {
    set_dpi_awareness_once();
    register_classes();
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    window_ = ::CreateWindowExW(0, kFrameClass, widen(title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                                300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!window_) throw std::runtime_error("no se pudo crear la ventana (" + std::to_string(::GetLastError()) + ")");
    // From here until WM_DESTROY the handle is valid. The frame pointer is stored before the
    // procedure is swapped, so window_procedure finds it from its first message on. The windows
    // keep this raw address, so the frame must stay where it is in memory.
    alive_ = true;
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Frame::window_procedure));
    dpi_ = dpi_of(window_);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const int screen_width = monitor.rcMonitor.right - monitor.rcMonitor.left;
    const int screen_height = monitor.rcMonitor.bottom - monitor.rcMonitor.top;
    size_ = size_for_screen(::MulDiv(screen_width, 96, dpi_), ::MulDiv(screen_height, 96, dpi_));
    // size_ describes the client area; AdjustWindowRectEx widens the rectangle by the caption and
    // borders, so the content gets its full size.
    RECT outer{0, 0, scale(size_.width), scale(size_.height)};
    ::AdjustWindowRectEx(&outer, style, FALSE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    // The origin is worked out within the monitor, so the monitor's own left and top are added
    // when the window is placed; they are not zero on a secondary screen.
    const WindowOrigin origin = window_origin({width, height}, screen_width, screen_height);
    ::SetWindowPos(window_, nullptr, monitor.rcMonitor.left + origin.x, monitor.rcMonitor.top + origin.y, width,
                   height, SWP_NOZORDER | SWP_NOACTIVATE);

    // Missing files are passed over, and the first regular file ends the search. The error_code
    // keeps an unreadable path from throwing.
    for (const auto& file : options_.icon_files) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        icon_ = static_cast<HICON>(::LoadImageW(nullptr, file.wstring().c_str(), IMAGE_ICON, 0, 0,
                                                LR_LOADFROMFILE | LR_DEFAULTSIZE));
        if (icon_) {
            ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
            ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
        }
        break;
    }
}

// The window goes first, because its controls still use the fonts and DestroyWindow calls back
// into handle(), which needs the maps intact. When the user has already closed it, alive_ is false
// and only the drawing objects are left to free.
Win32Frame::~Win32Frame() {
    if (alive_) ::DestroyWindow(window_);
    for (auto& [key, handle] : fonts_) ::DeleteObject(handle);
    for (auto& [key, handle] : brushes_) ::DeleteObject(handle);
    if (icon_) ::DestroyIcon(icon_);
}

// Turns 96-dpi pixels into device pixels, rounded to the nearest: 13 at 144 dpi is 19.5 and gives
// 20.
int Win32Frame::scale(int pixels) const { return ::MulDiv(pixels, dpi_, 96); }

// Scales the edges and not the width and height, so two areas that share an edge still meet after
// rounding.
RECT Win32Frame::scaled(RECT area) const {
    return {scale(area.left), scale(area.top), scale(area.right), scale(area.bottom)};
}

// Returns a cached font for this size, weight and family. The frame owns the handle and controls
// go on using it, so callers must not delete it.
HFONT Win32Frame::font(int points, bool bold, std::string_view family) {
    const auto key = std::make_tuple(points, bold, std::string(family));
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    // A negative height asks for the character height without internal leading. A point is 1/72
    // inch, so 10 points at 144 dpi give -20.
    HFONT handle = ::CreateFontW(-::MulDiv(points, dpi_, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                                 FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                 DEFAULT_PITCH, widen(family).c_str());
    fonts_[key] = handle;
    return handle;
}

// Brushes are cached because the WM_CTLCOLOR messages hand them to Windows, which still paints
// with them after handle() has returned.
HBRUSH Win32Frame::brush(COLORREF color) {
    if (auto it = brushes_.find(color); it != brushes_.end()) return it->second;
    return brushes_[color] = ::CreateSolidBrush(color);
}

// The area is in 96-dpi pixels relative to the parent, and a null parent means the frame window
// itself. Throws on failure, so callers can use the returned handle without a check.
HWND Win32Frame::create_child(const wchar_t* window_class, const std::string& text, DWORD style, RECT area,
                              HWND parent) {
    const RECT r = scaled(area);
    HWND child = ::CreateWindowExW(0, window_class, with_crlf(text).c_str(), WS_CHILD | WS_VISIBLE | style, r.left,
                                   r.top, r.right - r.left, r.bottom - r.top, parent ? parent : window_, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (!child) throw std::runtime_error("no se pudo crear un control de la ventana");
    return child;
}

// Adds a child window that scrolls its own content. It shares window_procedure and the frame
// pointer with the main window, and handle() tells the two apart by the window handle.
HWND Win32Frame::add_scroll_body(RECT area) {
    HWND body = create_child(kBodyClass, "", WS_VSCROLL | WS_CLIPCHILDREN, area, window_);
    ::SetWindowLongPtrW(body, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(body, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Frame::window_procedure));
    // The lookup creates an empty entry, and that entry is what makes paint_into and WM_VSCROLL
    // treat this window as a scroll body.
    bodies_[body];
    return body;
}

void Win32Frame::set_content_height(HWND body, int height) {
    Body& b = bodies_[body];
    // Kept in device pixels, the unit of the client rectangle and the scroll position: 600 at 144
    // dpi is stored as 900.
    b.content_height = scale(height);
    RECT client{};
    ::GetClientRect(body, &client);
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = b.content_height;
    // The page is the visible height, which sizes the scroll thumb and gives WM_VSCROLL its page
    // step.
    info.nPage = static_cast<UINT>(client.bottom);
    info.nPos = 0;
    ::SetScrollInfo(body, SB_VERT, &info, TRUE);
}

// Records the rectangle for paint_into, which draws the list again at each paint in the order of
// adding, so a later fill covers an earlier one. Fills for a scroll body are kept in content
// coordinates, apart from those of the frame.
void Win32Frame::add_fill(RECT area, std::string_view color, HWND parent) {
    const Fill fill{scaled(area), colorref(color)};
    if (parent && parent != window_) bodies_[parent].fills.push_back(fill);
    else fills_.push_back(fill);
}

// SS_NOPREFIX shows an ampersand as itself instead of underlining the next letter. The style is
// stored under the handle because the colours are applied later, when the control asks for them
// with WM_CTLCOLORSTATIC.
HWND Win32Frame::add_label(const std::string& text, RECT area, const TextStyle& style, HWND parent) {
    const DWORD align = style.centred ? SS_CENTER : SS_LEFT;
    HWND label = create_child(L"STATIC", text, align | SS_NOPREFIX, area, parent);
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font(style.points, style.bold, style.family)), FALSE);
    controls_[label].style = style;
    return label;
}

// Measures the wrapped text with the same font a label would use. DT_CALCRECT only computes the
// rectangle and draws nothing. The result is back in 96-dpi pixels with 2 to spare: 45 device
// pixels at 144 dpi return 32.
int Win32Frame::text_height(const std::string& text, int width, const TextStyle& style) {
    HDC dc = ::GetDC(window_);
    HGDIOBJ previous = ::SelectObject(dc, font(style.points, style.bold, style.family));
    RECT r{0, 0, scale(width), 0};
    const std::wstring wide = widen(text);
    ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    ::SelectObject(dc, previous);
    ::ReleaseDC(window_, dc);
    return ::MulDiv(r.bottom - r.top, 96, dpi_) + 2;
}

// Adds a button that Windows leaves to draw_button to paint. Its colours, caption size and click
// handler wait in controls_ until WM_DRAWITEM and WM_COMMAND look them up.
HWND Win32Frame::add_button(const std::string& text, RECT area, std::string_view color, std::string_view hover,
                            int points, std::function<void()> on_click, bool raised, HWND parent) {
    HWND button = create_child(L"BUTTON", text, BS_OWNERDRAW | WS_TABSTOP, area, parent);
    ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font(points, true, "Segoe UI")), FALSE);
    Control& control = controls_[button];
    control.button = true;
    control.raised = raised;
    control.style.background = color;
    control.style.color = "white";
    control.style.points = points;
    control.style.bold = true;
    control.hover = hover;
    // Next, the inner call installs button_procedure and returns the previous procedure, which the
    // outer call stores in the button's user data for forwarding. That slot being taken, the frame
    // pointer is attached as a window property.
    control.on_click = std::move(on_click);
    ::SetWindowLongPtrW(button, GWLP_USERDATA,
                        ::SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Frame::button_procedure)));
    ::SetPropW(button, L"TandrelFrame", this);
    return button;
}

// Adds a read-only field. The multiline form wraps and has a vertical scroll bar, while the
// single-line form scrolls sideways and has a border. With system_colors set, handle() leaves the
// colouring to Windows and the style's colours go unused.
HWND Win32Frame::add_edit(const std::string& text, RECT area, const TextStyle& style, bool multiline,
                          bool system_colors) {
    DWORD flags = ES_READONLY | (style.centred ? ES_CENTER : ES_LEFT);
    if (multiline) flags |= ES_MULTILINE | WS_VSCROLL | ES_AUTOVSCROLL;
    else flags |= ES_AUTOHSCROLL | WS_BORDER;
    HWND edit = create_child(L"EDIT", text, flags | WS_TABSTOP, area, nullptr);
    ::SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font(style.points, style.bold, style.family)), FALSE);
    if (multiline) ::SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(scale(12), scale(12)));
    Control& control = controls_[edit];
    control.style = style;
    control.system_colors = system_colors;
    return edit;
}

// The box toggles itself on a click. It has no click handler in controls_, so the caller reads its
// state through the returned handle.
HWND Win32Frame::add_check_box(const std::string& text, RECT area, const TextStyle& style) {
    HWND box = create_child(L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, area, nullptr);
    ::SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font(style.points, style.bold, style.family)), FALSE);
    controls_[box].style = style;
    return box;
}

// Paints a full-width band and centres the caption in it vertically. For height 45 and 14 points
// the label is 14 * 2 + 4 = 32 high and runs from 6 to 38. The returned height tells the caller
// where the content can start.
int Win32Frame::add_header(const std::string& text, int height, std::string_view background, std::string_view color,
                           int points) {
    add_fill({0, 0, size_.width, height}, background);
    const int text_h = points * 2 + 4;
    add_label(text, {0, (height - text_h) / 2, size_.width, (height - text_h) / 2 + text_h},
              {color, background, points, true, "Segoe UI", true});
    return height;
}

// Fills a band 7 * 2 + 6 = 20 pixels high at the bottom edge: in a window 500 high it starts at
// 480, with the label from 483 to 497. The returned height is the space the content has to leave
// free.
int Win32Frame::add_footer() {
    const int height = 7 * 2 + 6;
    const int top = size_.height - height;
    add_fill({0, top, size_.width, size_.height}, Colors::bg_card);
    add_label(std::string(Texts::footer), {0, top + 3, size_.width, size_.height - 3},
              {Colors::text_secondary, Colors::bg_card, 7, false, "Segoe UI", true});
    return height;
}

// The box is owned by the frame window, which stays disabled until the user has answered.
void Win32Frame::message_box(std::string_view title, std::string_view text, UINT icon) {
    ::MessageBoxW(window_, widen(text).c_str(), widen(title).c_str(), MB_OK | icon);
}

// Shows the window above the others and pumps messages until it is destroyed. The topmost state is
// temporary: the timer set here has handle() remove it after 100 ms. kShownMessage is posted, not
// sent, so on_shown runs from inside the loop.
void Win32Frame::run() {
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
    ::SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::BringWindowToTop(window_);
    ::SetForegroundWindow(window_);
    ::SetTimer(window_, kTopmostTimer, 100, nullptr);
    ::PostMessageW(window_, kShownMessage, 0, 0);
    while (alive_) {
        MSG message;
        // Without a window filter this also receives messages posted to the thread itself, such as
        // the WM_NULL that WM_DESTROY posts to end the wait.
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam));  // for the caller's loop, if any
            break;
        }
        if (got < 0) break;
        // IsDialogMessageW provides keyboard movement between the controls; a message it has
        // handled must not be dispatched a second time.
        if (!::IsDialogMessageW(window_, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

// DestroyWindow delivers WM_DESTROY before it returns, and that clears alive_, so a second call
// does nothing and run() leaves its loop.
void Win32Frame::close() {
    if (alive_) ::DestroyWindow(window_);
}

// BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT. The
// drawing itself is in paint_into, which WM_PRINTCLIENT calls with a device context of its own.
void Win32Frame::paint(HWND target) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(target, &ps);
    paint_into(target, dc);
    ::EndPaint(target, &ps);
}

void Win32Frame::paint_into(HWND target, HDC dc) {
    RECT client{};
    ::GetClientRect(target, &client);
    ::FillRect(dc, &client, brush(colorref(Colors::bg_dark)));
    const auto body = bodies_.find(target);
    const std::vector<Fill>& fills = body != bodies_.end() ? body->second.fills : fills_;
    // A body's fills are shifted up by its scroll position: one at 300 is drawn at 180 when the
    // position is 120. The frame window does not scroll, so its offset is 0.
    const int offset = body != bodies_.end() ? body->second.position : 0;
    for (const Fill& fill : fills) {
        RECT r = fill.area;
        ::OffsetRect(&r, 0, -offset);
        ::FillRect(dc, &r, brush(fill.color));
    }
}

void Win32Frame::draw_button(const DRAWITEMSTRUCT& item) {
    const auto it = controls_.find(item.hwndItem);
    if (it == controls_.end()) return;
    const Control& control = it->second;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    // The hover colour serves for a pressed button as well, so a press from the keyboard shows
    // without the mouse over it.
    const bool active = control.hot || pressed;
    RECT r = item.rcItem;
    ::FillRect(item.hDC, &r, brush(colorref(active ? control.hover : control.style.background)));
    if (control.raised) ::DrawEdge(item.hDC, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // Room for 254 characters and the terminating null; a longer caption is cut.
    wchar_t text[256] = {};
    ::GetWindowTextW(item.hwndItem, text, 255);
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, RGB(255, 255, 255));
    HGDIOBJ previous = ::SelectObject(item.hDC, font(control.style.points, true, "Segoe UI"));
    ::DrawTextW(item.hDC, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(item.hDC, previous);
}

// Moves a body to a position in device pixels, clamped to the content. With 900 of content and 450
// visible the range is 0 to 450, and content shorter than the body allows only 0.
void Win32Frame::scroll_to(HWND body, int position) {
    Body& b = bodies_[body];
    RECT client{};
    ::GetClientRect(body, &client);
    const int limit = std::max(0, b.content_height - static_cast<int>(client.bottom));
    position = std::clamp(position, 0, limit);
    if (position == b.position) return;
    // Negative when scrolling down, so the pixels and child controls move up: going from 0 to 60
    // gives -60. The new position is stored before UpdateWindow, because the repaint reads it to
    // place the fills.
    const int delta = b.position - position;
    b.position = position;
    ::SetScrollPos(body, SB_VERT, position, TRUE);
    ::ScrollWindowEx(body, 0, delta, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    ::UpdateWindow(body);
}

LRESULT CALLBACK Win32Frame::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* frame = reinterpret_cast<Win32Frame*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // A window whose user data is still empty has no frame to ask, so it gets the default
    // handling.
    if (!frame) return ::DefWindowProcW(window, message, w, l);
    return frame->handle(window, message, w, l);
}

// Sits in front of the button's own procedure to add the hover state and the hand cursor, then
// forwards the rest to the stored procedure.
LRESULT CALLBACK Win32Frame::button_procedure(HWND button, UINT message, WPARAM w, LPARAM l) {
    auto* frame = static_cast<Win32Frame*>(::GetPropW(button, L"TandrelFrame"));
    const auto original = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(button, GWLP_USERDATA));
    if (frame) {
        auto it = frame->controls_.find(button);
        if (it != frame->controls_.end()) {
            // Acts on the first move only. TME_LEAVE asks for a single WM_MOUSELEAVE, which clears
            // hot, so the next time the mouse enters the tracking is requested again.
            if (message == WM_MOUSEMOVE && !it->second.hot) {
                it->second.hot = true;
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, button, 0};
                ::TrackMouseEvent(&track);
                ::InvalidateRect(button, nullptr, FALSE);
            } else if (message == WM_MOUSELEAVE) {
                it->second.hot = false;
                ::InvalidateRect(button, nullptr, FALSE);
            } else if (message == WM_SETCURSOR) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
                // TRUE ends the cursor handling here; forwarding the message would let the default
                // cursor replace the hand.
                return TRUE;
            }
        }
        // A window property has to be removed before its window is gone, and WM_NCDESTROY is the
        // last message the button gets. The message is still forwarded below.
        if (message == WM_NCDESTROY) ::RemovePropW(button, L"TandrelFrame");
    }
    return ::CallWindowProcW(original, button, message, w, l);
}

// Serves the frame window and its scroll bodies alike, with window saying which one is meant. A
// case that returns has dealt with the message; one that breaks passes it on to DefWindowProcW.
LRESULT Win32Frame::handle(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, since paint_into covers the whole client area;
            // erasing first would only make the window flicker.
            return 1;
        case WM_PRINTCLIENT:
            paint_into(window, reinterpret_cast<HDC>(w));
            return 0;
        // A control asks its parent for colours before it draws. Read-only edits ask with
        // WM_CTLCOLORSTATIC, as labels do. The text colours are set on the device context, and the
        // returned brush fills the rest of the control.
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT: {
            const auto it = controls_.find(reinterpret_cast<HWND>(l));
            if (it == controls_.end() || it->second.system_colors) break;
            HDC dc = reinterpret_cast<HDC>(w);
            ::SetTextColor(dc, colorref(it->second.style.color));
            ::SetBkColor(dc, colorref(it->second.style.background));
            return reinterpret_cast<LRESULT>(brush(colorref(it->second.style.background)));
        }
        case WM_DRAWITEM:
            draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
            return TRUE;
        case WM_COMMAND:
            // A click is reported to the button's parent, which can be a scroll body; both arrive
            // here and share controls_, so the handler is found in either case.
            if (HIWORD(w) == BN_CLICKED) {
                const auto it = controls_.find(reinterpret_cast<HWND>(l));
                if (it != controls_.end() && it->second.on_click) {
                    const auto on_click = it->second.on_click;  // the handler may close the window
                    on_click();
                }
                return 0;
            }
            break;
        case WM_VSCROLL:
            // The position is computed from the scroll request in device pixels, and scroll_to
            // clamps it, so no step here needs a range check.
            if (bodies_.count(window)) {
                SCROLLINFO info{};
                info.cbSize = sizeof(info);
                info.fMask = SIF_ALL;
                ::GetScrollInfo(window, SB_VERT, &info);
                int position = bodies_[window].position;
                switch (LOWORD(w)) {
                    case SB_LINEUP: position -= scale(kWheelStep); break;
                    case SB_LINEDOWN: position += scale(kWheelStep); break;
                    case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
                    case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
                    case SB_THUMBTRACK:
                    // nTrackPos is the full 32-bit thumb position, whereas the message itself
                    // carries only 16 bits of it.
                    case SB_THUMBPOSITION: position = info.nTrackPos; break;
                    default: break;
                }
                scroll_to(window, position);
                return 0;
            }
            break;
        case WM_MOUSEWHEEL: {
            // One unit per 120 of wheel delta; wheel up scrolls up.
            for (auto& [body, state] : bodies_) {
                const int units = GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA;
                // At 144 dpi a step is 30 device pixels, so one notch up from position 100 asks
                // for 70. Each body scrolls, wherever the pointer is.
                scroll_to(body, state.position - units * scale(kWheelStep));
            }
            return 0;
        }
        case WM_TIMER:
            // SetTimer repeats until it is killed, so the timer is stopped on its first tick. The
            // window then gives up the topmost place that run() gave it.
            if (w == kTopmostTimer) {
                ::KillTimer(window_, kTopmostTimer);
                ::SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
                ::SetFocus(window_);
                return 0;
            }
            break;
        case kShownMessage:
            if (options_.on_shown) options_.on_shown(title_);
            return 0;
        case WM_CLOSE:
            if (window == window_) {
                close();  // the title bar's close: the same as the window's own close button
                return 0;
            }
            break;
        case WM_DESTROY:
            // Only the frame window's own end stops run(); a scroll body being destroyed also
            // comes through here and must leave alive_ alone.
            if (window == window_) {
                alive_ = false;
                ::PostMessageW(nullptr, WM_NULL, 0, 0);  // wakes run()'s loop
            }
            break;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, w, l);
}

}  // namespace tandrel::ui
