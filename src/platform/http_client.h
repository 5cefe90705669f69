#pragma once
// A small HTTP client for JSON calls: per-request time-out, optional bearer, TLS verified,
// connections reused. Never throws: the result tells what happened.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::platform {

enum class HttpErrorKind { none, timeout, connection, other };

struct HttpResponse {
    long status = 0;                          // 0 when no answer arrived
    std::string body;
    HttpErrorKind error = HttpErrorKind::none;
    std::string error_message;               // human text for logs when error != none

    bool answered() const { return error == HttpErrorKind::none; }
    // The body as JSON; a discarded (is_discarded()) value when the body is not JSON.
    nlohmann::json json() const;
};

struct HttpRequest {
    std::chrono::milliseconds timeout{10000};
    std::optional<std::string> bearer;  // sends "Authorization: Bearer <token>" when set
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse get(const std::string& url, const HttpRequest& request) = 0;
    virtual HttpResponse post_json(const std::string& url, const nlohmann::ordered_json& body,
                                   const HttpRequest& request) = 0;
};

// libcurl-backed client, safe to call from several threads at once.
std::unique_ptr<HttpClient> make_http_client();

}  // namespace tandrel::platform
