// URLs read by WinHTTP's own parser, the one that connects (http and https only).
#include "platform/url_parts.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/text.h"
#include "platform/win32_text.h"

namespace tandrel::platform {
namespace {

// An IPv6 literal of the authority ("[::1]"), which some WinHTTP versions (Wine's) cut to "[".
std::optional<std::string> bracketed_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() != '[') return std::nullopt;
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    return std::string(authority.substr(1, close - 1));
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
    const std::wstring wide = win32::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = DWORD(-1);
    if (wide.empty() || !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) return std::nullopt;
    std::string host = lower(win32::narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength)));
    if (!host.empty() && host.front() == '[') {
        const auto literal = bracketed_host(url);
        if (!literal) return std::nullopt;
        host = lower(*literal);
    }
    const std::string scheme = lower(win32::narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)));
    return UrlParts{scheme, host};
}

}  // namespace tandrel::platform
