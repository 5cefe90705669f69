#include "platform/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tandrel::platform {

namespace fs = std::filesystem;

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

fs::path get_temp_path() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) return fs::path("/tmp");
    return tmp;
}

fs::path get_user_settings_path() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "tandrel";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "tandrel";
    return fs::path("/tmp") / ("tandrel-" + std::to_string(static_cast<long>(::getuid())));
}

}  // namespace tandrel::platform
