// The IB Gateway window brought forward over the real user32 functions (Wine on an X server):
// a window of this test, on a thread of its own with its own message loop, is minimised, found
// by its title, restored and raised.
#include <windows.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "brokers/ibkr/window_manager.h"
#include "platform/clock.h"
#include "platform/window_functions.h"

namespace tandrel::brokers::ibkr {
namespace {

constexpr wchar_t kClassName[] = L"SunAwtFrame";
// "Sesión" checks the UTF-16 to UTF-8 conversion of titles.
constexpr wchar_t kTitle[] = L"IB Gateway - Login (Sesi\u00f3n de prueba)";

// A top-level window owned by a thread that pumps its messages until the window is destroyed.
class TestWindow {
public:
    TestWindow() {
        std::promise<HWND> created;
        auto handle = created.get_future();
        thread_ = std::jthread([&created] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = kClassName;
            RegisterClassW(&wc);
            HWND hwnd = CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr,
                                        nullptr, wc.hInstance, nullptr);
            if (hwnd) ShowWindow(hwnd, SW_SHOWNORMAL);
            created.set_value(hwnd);
            if (!hwnd) return;  // no desktop to draw on: nothing to pump
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        });
        hwnd_ = handle.get();
        thread_id_ = GetWindowThreadProcessId(hwnd_, nullptr);
    }
    ~TestWindow() {
        if (hwnd_) SendMessageW(hwnd_, WM_CLOSE, 0, 0);  // DefWindowProc destroys it
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
    DWORD thread_id_ = 0;
    std::jthread thread_;
};

TEST(WindowActivation, AMinimisedGatewayWindowIsFoundRestoredAndRaised) {
    TestWindow window;
    ASSERT_NE(window.hwnd(), nullptr);
    ShowWindow(window.hwnd(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window.hwnd()));

    auto functions = std::shared_ptr<platform::WindowFunctions>(platform::system_window_functions());
    ASSERT_TRUE(functions->available());
    bool listed = false;
    for (const auto& w : functions->visible_top_level_windows().windows) {
        if (w.handle != reinterpret_cast<std::uintptr_t>(window.hwnd())) continue;
        listed = true;
        EXPECT_EQ(w.title, "IB Gateway - Login (Sesi\xc3\xb3n de prueba)");
        EXPECT_EQ(w.class_name, "SunAwtFrame");
    }
    EXPECT_TRUE(listed);

    platform::ManualClock clock(platform::WallTime{}, /*auto_advance=*/true);
    IbkrWindowManager manager(functions, &clock);
    const auto found = manager.find_ibkr_window("gateway");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().handle, reinterpret_cast<std::uintptr_t>(window.hwnd()));

    EXPECT_TRUE(manager.bring_ibkr_to_front("gateway"));
    EXPECT_FALSE(IsIconic(window.hwnd()));
    EXPECT_TRUE(IsWindowVisible(window.hwnd()));
}

TEST(WindowActivation, ATitleThatMatchesNothingGivesFalse) {
    TestWindow window;
    ASSERT_NE(window.hwnd(), nullptr);
    ShowWindow(window.hwnd(), SW_MINIMIZE);
    platform::ManualClock clock(platform::WallTime{}, /*auto_advance=*/true);
    IbkrWindowManager manager(std::shared_ptr<platform::WindowFunctions>(platform::system_window_functions()), &clock);
    EXPECT_TRUE(manager.find_ibkr_window("tws").empty());
    EXPECT_FALSE(manager.bring_ibkr_to_front("tws"));
    EXPECT_TRUE(IsIconic(window.hwnd()));  // left as it was
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
