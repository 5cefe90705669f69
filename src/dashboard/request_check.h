#pragma once
// Which requests the dashboard answers. Only GET; only with the access key; only when the Host
// header names the loopback address or localhost with the dashboard's own port, so that a page
// of another site whose name was made to resolve to 127.0.0.1 (DNS rebinding) is refused even
// though its requests reach this port.
#include <string_view>

namespace tandrel::dashboard {

enum class RequestVerdict {
    allowed,
    forbidden,           // 403: no key, a wrong key, or another Host
    method_not_allowed,  // 405: anything but GET
};

struct RequestFacts {
    std::string_view method;
    std::string_view host_header;  // empty when absent
    std::string_view key;          // the "k" query parameter, empty when absent
};

RequestVerdict check_request(const RequestFacts& request, std::string_view access_key, int port);

// Whether host is "127.0.0.1:<port>" or "localhost:<port>" (ASCII case ignored in the name).
bool is_own_host(std::string_view host, int port);

}  // namespace tandrel::dashboard
