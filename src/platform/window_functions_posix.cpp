// No desktop window functions on this system: nothing is listed and every action fails.
#include "platform/window_functions.h"

#include <stdexcept>

namespace tandrel::platform {
namespace {

class UnavailableWindowFunctions final : public WindowFunctions {
public:
    bool available() const override { return false; }
    WindowListing visible_top_level_windows() override { return {}; }
    bool is_minimised(std::uintptr_t) override { return false; }
    void restore(std::uintptr_t) override { fail(); }
    void bring_to_front(std::uintptr_t) override { fail(); }
    void maximise(std::uintptr_t) override { fail(); }

private:
    [[noreturn]] static void fail() { throw std::runtime_error("window functions not available on this system"); }
};

}  // namespace

std::unique_ptr<WindowFunctions> system_window_functions() { return std::make_unique<UnavailableWindowFunctions>(); }

}  // namespace tandrel::platform
