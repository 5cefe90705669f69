#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

#include "platform/log.h"

namespace tandrel::platform {

namespace fs = std::filesystem;

fs::path get_base_path() {
    if (const char* override_dir = std::getenv(kBaseDirVariable);
        override_dir && *override_dir) {
        std::error_code ec;
        fs::path p = fs::absolute(override_dir, ec);
        return ec ? fs::path(override_dir) : p;
    }
    const fs::path exe = executable_path();
    if (!exe.empty() && exe.has_parent_path()) return exe.parent_path();
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

fs::path get_data_path() {
    const fs::path data = get_base_path() / kDataFolderName;
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) {
        get_logger("platform")->error("[PATHS] Could not create the data folder {}: {}",
                                      data.string(), ec.message());
    }
    return data;
}

}  // namespace tandrel::platform
