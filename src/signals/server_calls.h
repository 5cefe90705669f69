#pragma once
// The poller's requests to the signal server: URLs from the endpoint table, the poller's token,
// each endpoint's time-out, no bearer header. Callers decide what a status means and log.
#include <string>

#include <nlohmann/json.hpp>

#include "server/server_endpoints.h"
#include "platform/http_client.h"

namespace tandrel::signals {

class PollerServerCalls {
public:
    PollerServerCalls(platform::HttpClient& http, std::string server_url, std::string token);

    platform::HttpResponse get_pending_signals();
    platform::HttpResponse mark_signal_processed(long long signal_id);
    platform::HttpResponse get_signal_recovery_data();
    // POST of a JSON body to a body-token endpoint (report, notice, balance, sync).
    platform::HttpResponse post(server::Endpoint endpoint, const nlohmann::ordered_json& body);

    const std::string& server_url() const { return server_url_; }

private:
    platform::HttpClient& http_;
    std::string server_url_;
    std::string token_;
};

// The "{e}" of a failed request: "HTTP <status>" for an error status, else the transport error.
std::string failure_text(const platform::HttpResponse& response);
// An answer arrived with status 200 (or, when accept_201, 201).
bool status_ok(const platform::HttpResponse& response, bool accept_201 = false);

}  // namespace tandrel::signals
