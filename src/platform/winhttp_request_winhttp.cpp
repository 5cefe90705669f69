#include "platform/winhttp_request.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "platform/win32_text.h"

namespace tandrel::platform::winhttp {
namespace {

struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET value) : h(value) {}
    ~Handle() {
        if (h) ::WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// One session for the process: WinHTTP keeps its connections per session, so requests to the
// same server reuse them.
HINTERNET session() {
    static const HINTERNET handle = [] {
        HINTERNET s = ::WinHttpOpen(L"tandrel", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
        if (!s) {  // before Windows 8.1: the proxy of the system's WinHTTP settings
            s = ::WinHttpOpen(L"tandrel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
        }
        if (s) {
            DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
            protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
            if (!::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
                protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
                ::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
            }
        }
        return s;
    }();
    return handle;
}

HttpErrorKind kind_of(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return HttpErrorKind::timeout;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return HttpErrorKind::connection;
        default: return HttpErrorKind::other;
    }
}

Answer failed(DWORD code, std::string_view what) {
    Answer a;
    a.error = kind_of(code);
    a.error_message = std::string(what) + ": " + win32::error_text(code);
    return a;
}

int remaining_ms(const Exchange& e) {
    auto limit = e.phase_timeout;
    if (e.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*e.deadline - std::chrono::steady_clock::now());
        limit = std::min(limit, left);
    }
    return static_cast<int>(std::max<long long>(1, limit.count()));
}

std::optional<DWORD> header_number(HINTERNET request, DWORD which) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!::WinHttpQueryHeaders(request, which | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> content_length(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    try {
        return std::stoull(win32::narrow(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Answer perform(const Exchange& e, const std::function<bool(const Answer&)>& on_start,
               const std::function<bool(std::string_view)>& on_data) {
    if (!session()) return failed(::GetLastError(), "WinHttpOpen");
    std::wstring wide_url = win32::widen(e.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return failed(::GetLastError(), "unreadable address");
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (e.https_only && !secure) {
        Answer a;
        a.error = HttpErrorKind::other;
        a.error_message = "only https is accepted";
        return a;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);

    Handle connection(::WinHttpConnect(session(), host.c_str(), parts.nPort, 0));
    if (!connection.h) return failed(::GetLastError(), "WinHttpConnect");
    const std::wstring method = win32::widen(e.method);
    Handle request(::WinHttpOpenRequest(connection.h, method.c_str(), path.empty() ? L"/" : path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return failed(::GetLastError(), "WinHttpOpenRequest");

    const int phase = remaining_ms(e);
    ::WinHttpSetTimeouts(request.h, phase, phase, phase, phase);
    if (e.fresh_connection) {
        DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
        ::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    }
    if (e.decompress) {
        DWORD flags = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
        ::WinHttpSetOption(request.h, WINHTTP_OPTION_DECOMPRESSION, &flags, sizeof flags);
    }
    // Never from https down to http (with https_only the first address is https, so no
    // redirect can leave it).
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    DWORD max_redirects = 5;
    ::WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects, sizeof max_redirects);

    std::wstring headers;
    for (const auto& h : e.headers) headers += win32::widen(h) + L"\r\n";
    const DWORD body_size = e.body ? static_cast<DWORD>(e.body->size()) : 0;
    if (!::WinHttpSendRequest(request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1L),
                              e.body ? const_cast<char*>(e.body->data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                              body_size, 0)) {
        return failed(::GetLastError(), "sending the request");
    }
    if (!::WinHttpReceiveResponse(request.h, nullptr)) return failed(::GetLastError(), "receiving the answer");

    Answer answer;
    answer.status = static_cast<long>(header_number(request.h, WINHTTP_QUERY_STATUS_CODE).value_or(0));
    answer.content_length = content_length(request.h);
    if (on_start && !on_start(answer)) return answer;

    std::vector<char> buffer(64 * 1024);
    while (true) {
        if (e.cancelled && e.cancelled()) return answer;
        if (e.deadline && std::chrono::steady_clock::now() >= *e.deadline) {
            Answer late = answer;
            late.error = HttpErrorKind::timeout;
            late.error_message = "the answer did not arrive in time";
            return late;
        }
        DWORD got = 0;
        if (!::WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            Answer broken = failed(::GetLastError(), "reading the answer");
            broken.status = answer.status;
            return broken;
        }
        if (got == 0) break;
        if (on_data && !on_data(std::string_view(buffer.data(), got))) return answer;
    }
    return answer;
}

}  // namespace tandrel::platform::winhttp
