/*
 * Decides whether a request is answered, testing key, host and method in that order and stopping
 * at the first that fails.
 */
#include "dashboard/request_check.h"

#include <string>

#include "dashboard/access_key.h"
#include "platform/text.h"

namespace tandrel::dashboard {

// For port 8080, "LOCALHOST:8080" leaves "localhost" and passes. "localhost" without a port,
// ":8080" without a name and "localhost:18080" are refused.
bool is_own_host(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
    const std::string name = platform::lower(std::string(host.substr(0, host.size() - suffix.size())));
    return name == "127.0.0.1" || name == "localhost";
}

// An empty access key refuses every request; otherwise a request without a key would match it.
RequestVerdict check_request(const RequestFacts& request, std::string_view access_key, int port) {
    // The key and the host first: a stranger learns nothing, not even which methods exist.
    if (access_key.empty() || !equal_in_constant_time(request.key, access_key)) return RequestVerdict::forbidden;
    if (!is_own_host(request.host_header, port)) return RequestVerdict::forbidden;
    if (request.method != "GET") return RequestVerdict::method_not_allowed;
    return RequestVerdict::allowed;
}

}  // namespace tandrel::dashboard
