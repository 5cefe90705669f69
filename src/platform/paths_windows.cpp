#include "platform/paths.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace tandrel::platform {

namespace fs = std::filesystem;

fs::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        if (buffer.size() >= 32768) return {};  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

fs::path get_temp_path() {
    // GetTempPath2W (Windows 11) or GetTempPathW: TMP, TEMP, USERPROFILE, the Windows folder.
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n > 0 && n <= MAX_PATH) return fs::path(std::wstring(buffer, n));
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path(".") : tmp;
}

fs::path get_user_settings_path() {
    // %APPDATA%: the user's roaming application data.
    const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (n > 1) {
        std::wstring value(n, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(L"APPDATA", value.data(), n);
        value.resize(got);
        if (!value.empty()) return fs::path(value) / L"tandrel";
    }
    return get_temp_path() / L"tandrel";
}

}  // namespace tandrel::platform
