#pragma once
// The native Win32 side of every dialog: per-monitor DPI awareness, one top-level window with its
// own message loop on the calling thread, painted strips, coloured labels, flat owner-drawn
// buttons with hover colours, edits, a check box and a scrolling body. Positions are given in
// 96-dpi pixels and scaled by the window's DPI (GetDpiForWindow).
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/desktop_dialogs.h"
#include "ui/dialog_look.h"

namespace tandrel::ui {

struct TextStyle {
    std::string_view color = Colors::text_primary;
    std::string_view background = Colors::bg_dark;
    int points = 9;
    bool bold = false;
    std::string_view family = "Segoe UI";
    bool centred = false;
};

class Win32Frame {
public:
    // size_for_screen: the window's client size for the screen's size (both in 96-dpi pixels).
    // Throws std::runtime_error when the window cannot be created.
    Win32Frame(std::string_view title, const std::function<WindowSize(int, int)>& size_for_screen,
               const DialogOptions& options);
    ~Win32Frame();
    Win32Frame(const Win32Frame&) = delete;
    Win32Frame& operator=(const Win32Frame&) = delete;

    HWND window() const { return window_; }
    WindowSize size() const { return size_; }  // client size, 96-dpi pixels

    // A scrolling child area (vertical bar, mouse wheel) whose controls are placed in it.
    HWND add_scroll_body(RECT area);
    // Sets the height of the body's content once it is filled.
    void set_content_height(HWND body, int height);

    void add_fill(RECT area, std::string_view color, HWND parent = nullptr);
    HWND add_label(const std::string& text, RECT area, const TextStyle& style, HWND parent = nullptr);
    // The height a wrapped label of that width needs.
    int text_height(const std::string& text, int width, const TextStyle& style);
    HWND add_button(const std::string& text, RECT area, std::string_view color, std::string_view hover,
                    int points, std::function<void()> on_click, bool raised = false, HWND parent = nullptr);
    HWND add_edit(const std::string& text, RECT area, const TextStyle& style, bool multiline, bool system_colors);
    HWND add_check_box(const std::string& text, RECT area, const TextStyle& style);

    // The header strip at the top and the footer strip at the bottom; return their heights.
    int add_header(const std::string& text, int height, std::string_view background, std::string_view color,
                   int points);
    int add_footer();

    void message_box(std::string_view title, std::string_view text, UINT icon);
    // Shows, raises (topmost for 100 ms) and focuses the window and pumps its messages until it
    // is closed (by a button or from the title bar).
    void run();
    void close();

private:
    struct Control {
        TextStyle style;
        bool button = false;
        bool raised = false;
        bool hot = false;
        std::string_view hover;
        std::function<void()> on_click;
        bool system_colors = false;
    };
    struct Fill {
        RECT area;
        COLORREF color;
    };
    struct Body {
        std::vector<Fill> fills;
        int content_height = 0;
        int position = 0;  // device pixels scrolled
    };

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK button_procedure(HWND button, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l);
    int scale(int pixels) const;
    RECT scaled(RECT area) const;
    HFONT font(int points, bool bold, std::string_view family);
    HBRUSH brush(COLORREF color);
    void paint(HWND window);
    void paint_into(HWND window, HDC dc);
    void draw_button(const DRAWITEMSTRUCT& item);
    void scroll_to(HWND body, int position);
    HWND create_child(const wchar_t* window_class, const std::string& text, DWORD style, RECT area, HWND parent);

    std::string title_;
    const DialogOptions& options_;
    HWND window_ = nullptr;
    bool alive_ = false;
    int dpi_ = 96;
    WindowSize size_;
    std::vector<Fill> fills_;
    std::map<HWND, Body> bodies_;
    std::map<HWND, Control> controls_;
    std::map<std::tuple<int, bool, std::string>, HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    HICON icon_ = nullptr;
};

COLORREF colorref(std::string_view hex);

}  // namespace tandrel::ui
