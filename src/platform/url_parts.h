#pragma once
// The scheme and host of a URL, read by libcurl's own parser (so that "http://127.0.0.1@host/"
// means what libcurl will connect to), and whether a host is this machine.
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform {

struct UrlParts {
    std::string scheme;  // lower case: "https"
    std::string host;    // as libcurl reads it; IPv6 without brackets
};

// No value when the text is not an absolute URL with a host.
std::optional<UrlParts> parse_url(std::string_view url);

// "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace tandrel::platform
