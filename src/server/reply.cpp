#include "server/reply.h"

#include "platform/json_read.h"

namespace tandrel::server {

bool is_success_status(long status) { return status >= 200 && status < 300; }

std::string failure_text(const Reply& reply) {
    if (!reply.answered()) {
        return reply.error_message.empty() ? std::string("request failed") : reply.error_message;
    }
    return "HTTP " + std::to_string(reply.status);
}

Reply call_endpoint(platform::HttpClient& http, Endpoint id, const std::string& url,
                    const nlohmann::ordered_json* body, const CallSettings& settings) {
    platform::HttpRequest request = endpoint_request(id, settings.bearer);
    if (settings.timeout) request.timeout = *settings.timeout;
    const platform::HttpResponse response = endpoint(id).method == HttpMethod::GET || body == nullptr
                                                ? http.get(url, request)
                                                : http.post_json(url, *body, request);
    Reply reply;
    reply.error = response.error;
    reply.error_message = response.error_message;
    reply.status = response.status;
    reply.body = response.body;
    return reply;
}

std::optional<nlohmann::json> parse_body(const std::string& body) { return platform::json_read::parse(body); }

std::string scalar_text(const nlohmann::json& j, std::string_view key, std::string def) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return def;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return def;
}

}  // namespace tandrel::server
