// URLs read by WinHTTP's own parser, the one that connects (http and https only).
#include "platform/url_parts.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/text.h"
#include "platform/win32_text.h"

namespace tandrel::platform {

std::optional<UrlParts> parse_url(std::string_view url) {
    const std::wstring wide = win32::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = DWORD(-1);
    if (wide.empty() || !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) return std::nullopt;
    std::string host = lower(win32::narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength)));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string scheme = lower(win32::narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)));
    return UrlParts{scheme, host};
}

}  // namespace tandrel::platform
