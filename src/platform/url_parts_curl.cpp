// URLs read by libcurl's own parser, the one that connects.
#include "platform/url_parts.h"
#include "platform/text.h"

#include <string>

#include <curl/curl.h>

namespace tandrel::platform {
namespace {


std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    const std::string text(url);
    std::optional<UrlParts> out;
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        auto scheme = part(handle, CURLUPART_SCHEME);
        auto host = part(handle, CURLUPART_HOST);
        if (scheme && host && !host->empty()) {
            std::string h = lower(*host);
            if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
            out = UrlParts{lower(*scheme), h};
        }
    }
    curl_url_cleanup(handle);
    return out;
}

}  // namespace tandrel::platform
