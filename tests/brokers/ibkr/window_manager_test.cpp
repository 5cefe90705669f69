// IB Gateway's window brought to the front: the search rules per kind, the filter, the order of
// the window calls and the texts. The desktop is a scripted one (Linux has no window functions);
// the same manager over the real user32 functions runs under Wine (tests/windows).
#include <gtest/gtest.h>

#include <stdexcept>

#include "brokers/ibkr/window_manager.h"
#include "brokers/ibkr/window_rules.h"
#include "test_support.h"

namespace tandrel::brokers::ibkr {
namespace {

using namespace std::chrono_literals;

// A desktop of visible top-level windows that records what was done to which window.
class ScriptedDesktop final : public platform::WindowFunctions {
public:
    struct Window {
        platform::TopLevelWindow info;
        bool minimised = false;
    };

    explicit ScriptedDesktop(std::vector<Window> windows, bool available = true)
        : windows_(std::move(windows)), available_(available) {}

    bool available() const override { return available_; }
    platform::WindowListing visible_top_level_windows() override {
        platform::WindowListing listing;
        for (const auto& w : windows_) {
            if (listing_error_after && listing.windows.size() == *listing_error_after) {
                listing.error = "EnumWindows: Access is denied.";
                break;
            }
            listing.windows.push_back(w.info);
        }
        return listing;
    }
    bool is_minimised(std::uintptr_t h) override { return find(h).minimised; }
    void restore(std::uintptr_t h) override {
        calls.push_back("restore " + std::to_string(h));
        find(h).minimised = false;
    }
    void bring_to_front(std::uintptr_t h) override {
        if (refuse_front) throw std::runtime_error("SetForegroundWindow: Access is denied.");
        calls.push_back("front " + std::to_string(h));
    }
    void maximise(std::uintptr_t h) override { calls.push_back("maximise " + std::to_string(h)); }

    std::vector<std::string> calls;
    bool refuse_front = false;
    std::optional<std::size_t> listing_error_after;

private:
    Window& find(std::uintptr_t h) {
        for (auto& w : windows_) {
            if (w.info.handle == h) return w;
        }
        throw std::runtime_error("no such window");
    }

    std::vector<Window> windows_;
    bool available_;
};

ScriptedDesktop::Window window(std::uintptr_t handle, std::string title, std::string class_name, bool minimised = false) {
    return {platform::TopLevelWindow{handle, std::move(title), std::move(class_name)}, minimised};
}

TEST(WindowRules, WhichWindowsEachKindFinds) {
    struct Case {
        const char* kind;
        const char* title;
        const char* class_name;
        bool found;
    };
    const Case cases[] = {
        {"gateway", "IB Gateway", "SunAwtFrame", true},
        {"gateway", "IBGateway 10.19", "", true},
        {"gateway", "Gateway de IB", "", true},
        {"gateway", "Interactive Brokers", "", true},
        {"gateway", "Portal de IBKR", "", true},
        {"gateway", "IBKR Portal", "", true},
        {"gateway", "Login", "SunAwtFrame", true},
        {"gateway", "Login", "Chrome_WidgetWin_1", false},
        {"gateway", "IBKR", "SunAwtDialog", true},
        {"gateway", "IBKR", "Notepad", false},
        {"gateway", "Trader Workstation", "SunAwtFrame", false},
        {"gateway", "Payment gateway", "", false},
        {"tws", "IB Gateway", "SunAwtFrame", false},
        {"tws", "TWS 10.30", "", true},
        {"tws", "Trader Workstation", "", true},
        {"any", "Trader Workstation", "", true},
        {"any", "IB Gateway", "", true},
        {"any", "Login", "SunAwtFrame", true},
        {"any", "IBKR", "SunAwtFrame", false},  // the Java-frame rule with "ibkr" is the gateway kind's only
        {"any", "Untitled - Notepad", "Notepad", false},
        {"something else", "Trader Workstation", "", true},  // behaves as "any"
        {"something else", "IBKR", "SunAwtFrame", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_window_kind(window_kind(c.kind), c.title, c.class_name), c.found)
            << c.kind << " / " << c.title << " / " << c.class_name;
    }
}

TEST(WindowRules, TheShellsWindowsArePassedOverAndTheRestNeedAPlatformLook) {
    struct Case {
        const char* title;
        const char* class_name;
        bool shell, activatable;
    };
    const Case cases[] = {
        {"IB Gateway", "CabinetWClass", true, true},
        {"IB Gateway", "ExplorerWClass", true, true},
        {"IB Gateway", "Shell_TrayWnd", true, true},
        {"IB Gateway", "Progman", true, true},
        {"IB Gateway", "cabinetwclass", false, true},  // the shell's class names are compared as written
        {"Interactive Brokers", "SunAwtFrame", false, true},
        {"Interactive Brokers", "Qt5QWindow", false, false},
        {"IBKR Login", "", false, true},
        {"Trader Workstation", "", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_shell_window(c.class_name), c.shell) << c.title << " / " << c.class_name;
        EXPECT_EQ(is_activatable(c.title, c.class_name), c.activatable) << c.title << " / " << c.class_name;
    }
}

class WindowManagerTest : public ::testing::Test {
protected:
    platform::ManualClock clock{platform::WallTime{}, /*auto_advance=*/true};
    testing::LogCapture logs;

    IbkrWindowManager manager_over(const std::shared_ptr<ScriptedDesktop>& desktop) {
        platform::get_logger("window_manager")->set_level(spdlog::level::trace);
        return IbkrWindowManager(desktop, &clock);
    }
};

TEST_F(WindowManagerTest, AMinimisedGatewayLoginIsRestoredThenBroughtForward) {
    auto desktop = std::make_shared<ScriptedDesktop>(std::vector{
        window(1, "Untitled - Notepad", "Notepad"),
        window(2, "IB Gateway - Login", "SunAwtFrame", /*minimised=*/true),
        window(3, "IB Gateway", "SunAwtFrame")});
    auto manager = manager_over(desktop);
    const auto start = clock.now_steady();

    EXPECT_TRUE(manager.bring_ibkr_to_front("gateway"));

    EXPECT_EQ(desktop->calls, (std::vector<std::string>{"restore 2", "front 2"}));
    EXPECT_FALSE(desktop->is_minimised(2));
    EXPECT_EQ(clock.now_steady() - start, 800ms);  // 0.5 s after the restore, 0.3 s after raising
    EXPECT_TRUE(logs->contains("[WINDOW] Ventana Gateway encontrada: 'IB Gateway - Login' (class: SunAwtFrame)"));
    EXPECT_TRUE(logs->contains("[WINDOW] Activando ventana: IB Gateway - Login"));
    EXPECT_TRUE(logs->contains("[WINDOW] Restaurando ventana minimizada..."));
    EXPECT_TRUE(logs->contains("[WINDOW] Ventana activada: IB Gateway - Login"));
}

TEST_F(WindowManagerTest, AnExplorerWindowTitledLikeTheGatewayIsPassedOver) {
    auto desktop = std::make_shared<ScriptedDesktop>(std::vector{window(7, "IB Gateway", "CabinetWClass")});
    auto manager = manager_over(desktop);
    EXPECT_EQ(manager.find_ibkr_window("gateway").size(), 1u);
    EXPECT_FALSE(manager.bring_ibkr_to_front("gateway"));
    EXPECT_TRUE(desktop->calls.empty());
    EXPECT_TRUE(logs->contains("Ignorando ventana: IB Gateway (CabinetWClass)"));
    EXPECT_TRUE(logs->contains("[WINDOW] No se encontraron ventanas IBKR válidas"));

    // Behind the Explorer window, the real one is taken.
    auto both = std::make_shared<ScriptedDesktop>(
        std::vector{window(7, "IB Gateway", "CabinetWClass"), window(8, "IB Gateway", "SunAwtFrame")});
    EXPECT_TRUE(manager_over(both).bring_ibkr_to_front("gateway"));
    EXPECT_EQ(both->calls, (std::vector<std::string>{"front 8"}));
}

TEST_F(WindowManagerTest, NothingToFindAnswersFalse) {
    struct Case {
        const char* kind;
        std::vector<ScriptedDesktop::Window> windows;
    };
    const Case cases[] = {
        {"tws", {window(1, "IB Gateway", "SunAwtFrame")}},
        {"gateway", {window(1, "Untitled - Notepad", "Notepad")}},
        {"any", {}},
    };
    for (const auto& c : cases) {
        logs->clear();
        auto desktop = std::make_shared<ScriptedDesktop>(c.windows);
        EXPECT_FALSE(manager_over(desktop).bring_ibkr_to_front(c.kind)) << c.kind;
        EXPECT_TRUE(desktop->calls.empty()) << c.kind;
        EXPECT_TRUE(logs->contains("[WINDOW] No se encontró ventana de TWS/IB Gateway")) << c.kind;
    }
}

TEST_F(WindowManagerTest, FailuresAreLoggedAndAnsweredFalse) {
    auto desktop = std::make_shared<ScriptedDesktop>(std::vector{window(4, "IB Gateway", "SunAwtFrame")});
    desktop->refuse_front = true;
    EXPECT_FALSE(manager_over(desktop).bring_ibkr_to_front("gateway"));
    EXPECT_TRUE(logs->contains("[WINDOW] Error activando ventana IB Gateway: SetForegroundWindow: Access is denied."));

    // A listing cut short keeps what it had collected.
    auto cut = std::make_shared<ScriptedDesktop>(
        std::vector{window(1, "TWS", ""), window(2, "Trader Workstation", ""), window(3, "TWS 2", "")});
    cut->listing_error_after = 2;
    const auto found = manager_over(cut).find_ibkr_window("tws");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].handle, 2u);
    EXPECT_TRUE(logs->contains("Error enumerando ventanas: EnumWindows: Access is denied."));
}

TEST_F(WindowManagerTest, MaximisesTheFirstJavaFrame) {
    auto desktop = std::make_shared<ScriptedDesktop>(std::vector{
        window(1, "Trader Workstation", "Chrome_WidgetWin_1"), window(2, "Trader Workstation", "SunAwtFrame"),
        window(3, "IB Gateway", "SunAwtFrame")});
    EXPECT_TRUE(manager_over(desktop).maximize_ibkr_window());
    EXPECT_EQ(desktop->calls, (std::vector<std::string>{"maximise 2"}));
    EXPECT_TRUE(logs->contains("[WINDOW] Ventana maximizada: Trader Workstation"));

    auto no_java = std::make_shared<ScriptedDesktop>(std::vector{window(1, "TWS", "Chrome_WidgetWin_1")});
    EXPECT_FALSE(manager_over(no_java).maximize_ibkr_window());
    EXPECT_TRUE(no_java->calls.empty());
}

TEST_F(WindowManagerTest, OnConnectPausesThenActivatesAndSaysHowItWent) {
    auto desktop = std::make_shared<ScriptedDesktop>(std::vector{window(5, "IB Gateway", "SunAwtFrame")});
    auto manager = manager_over(desktop);
    const auto start = clock.now_steady();
    EXPECT_TRUE(manager.activate_ibkr_on_connect("gateway"));
    EXPECT_EQ(clock.now_steady() - start, 800ms);
    EXPECT_TRUE(logs->contains("[WINDOW] Activando ventana IBKR (gateway) después de conexión..."));
    EXPECT_TRUE(logs->contains("[WINDOW] ✅ Ventana IBKR activada correctamente"));

    auto empty = std::make_shared<ScriptedDesktop>(std::vector<ScriptedDesktop::Window>{});
    EXPECT_FALSE(manager_over(empty).activate_ibkr_on_connect("gateway"));
    EXPECT_TRUE(logs->contains("[WINDOW] ⚠️ No se pudo activar ventana IBKR"));
}

TEST_F(WindowManagerTest, WithoutWindowFunctionsAWarningOnceAndFalseAtOnce) {
    auto desktop = std::make_shared<ScriptedDesktop>(std::vector{window(5, "IB Gateway", "SunAwtFrame")},
                                                     /*available=*/false);
    auto manager = manager_over(desktop);
    const auto start = clock.now_steady();
    EXPECT_TRUE(manager.find_ibkr_window("gateway").empty());
    EXPECT_FALSE(manager.bring_ibkr_to_front("gateway"));
    EXPECT_FALSE(manager.maximize_ibkr_window());
    EXPECT_FALSE(manager.activate_ibkr_on_connect("gateway"));
    EXPECT_EQ(clock.now_steady(), start);
    EXPECT_TRUE(desktop->calls.empty());
    EXPECT_EQ(logs->count("[WINDOW] Funciones de ventanas de Windows no disponibles"), 1);
    EXPECT_EQ(logs->lines().size(), 1u);

    // This system's own functions, on Linux: none.
    EXPECT_FALSE(platform::system_window_functions()->available());
    EXPECT_TRUE(platform::system_window_functions()->visible_top_level_windows().windows.empty());
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
