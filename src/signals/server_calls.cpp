#include "signals/server_calls.h"

namespace tandrel::signals {
using server::Endpoint;

PollerServerCalls::PollerServerCalls(platform::HttpClient& http, std::string server_url, std::string token)
    : http_(http), server_url_(std::move(server_url)), token_(std::move(token)) {}

platform::HttpResponse PollerServerCalls::get_pending_signals() {
    return http_.get(server::endpoint_url(server_url_, Endpoint::get_pending_signals, token_),
                     server::endpoint_request(Endpoint::get_pending_signals));
}

platform::HttpResponse PollerServerCalls::mark_signal_processed(long long signal_id) {
    nlohmann::ordered_json body;
    body["signal_id"] = signal_id;
    return http_.post_json(server::endpoint_url(server_url_, Endpoint::mark_signal_processed, token_), body,
                           server::endpoint_request(Endpoint::mark_signal_processed));
}

platform::HttpResponse PollerServerCalls::get_signal_recovery_data() {
    return http_.get(server::endpoint_url(server_url_, Endpoint::signal_recovery_data, token_),
                     server::endpoint_request(Endpoint::signal_recovery_data));
}

platform::HttpResponse PollerServerCalls::post(Endpoint endpoint, const nlohmann::ordered_json& body) {
    return http_.post_json(server::endpoint_url(server_url_, endpoint, token_), body,
                           server::endpoint_request(endpoint));
}

std::string failure_text(const platform::HttpResponse& response) {
    if (!response.answered()) {
        return response.error_message.empty() ? std::string("request failed") : response.error_message;
    }
    return "HTTP " + std::to_string(response.status);
}

bool status_ok(const platform::HttpResponse& response, bool accept_201) {
    if (!response.answered()) return false;
    return response.status == 200 || (accept_201 && response.status == 201);
}

}  // namespace tandrel::signals
