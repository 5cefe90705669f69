// Windows only (empty elsewhere).
#ifdef _WIN32
#include "platform/win32_file.h"

#include <windows.h>
#include <io.h>

#include <algorithm>

#include "platform/win32_text.h"

namespace tandrel::platform::win32 {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
        const int n = ::_write(fd, data.data(), chunk);
        if (n < 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return error_text(::GetLastError());
}

}  // namespace tandrel::platform::win32
#endif  // _WIN32
