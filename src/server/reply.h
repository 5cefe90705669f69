#pragma once
// What one call to the signal server brought back, the one rule for success, and the call
// itself as the endpoint table describes it (method, URL, time-out, bearer).
//
// Success is any 2xx status, for every endpoint. An Answer<Data> also carries the endpoint's
// answer record: read from a successful answer whose body is JSON (missing keys, nulls and
// wrong types take their defaults); no record when the call failed or the body is not JSON,
// so a caller tells "failed" (ok() false), "garbage" (ok() and no data) and "read" apart.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "server/server_endpoints.h"

namespace tandrel::server {

// 200..299.
bool is_success_status(long status);

struct Reply {
    platform::HttpErrorKind error = platform::HttpErrorKind::none;
    std::string error_message;  // why no answer arrived (may be empty)
    long status = 0;            // 0 when no answer arrived
    std::string body;

    bool answered() const { return error == platform::HttpErrorKind::none; }
    bool ok() const { return answered() && is_success_status(status); }
};

template <class Data>
struct Answer : Reply {
    std::optional<Data> data;
};

// The "{e}" of a failed call in the poller's log lines: "HTTP <status>" when an answer arrived,
// else the transport's text ("request failed" when it has none).
std::string failure_text(const Reply& reply);

// How one call is sent; the table gives the rest.
struct CallSettings {
    std::optional<std::string> bearer;            // used only where the table's row allows one
    std::optional<std::chrono::seconds> timeout;  // instead of the table's time-out
};

// GET (no body) or POST of body to url, as the endpoint's row says. Never throws.
Reply call_endpoint(platform::HttpClient& http, Endpoint id, const std::string& url,
                    const nlohmann::ordered_json* body, const CallSettings& settings = {});

// The body as JSON; none when it is not JSON (or nests too deep).
std::optional<nlohmann::json> parse_body(const std::string& body);

// reply plus the record read from its body when it is a successful JSON answer. read returns the
// record, or an optional record (none: a JSON answer of the wrong shape, also no record).
template <class Data, class Read>
Answer<Data> answer_of(Reply reply, Read read) {
    Answer<Data> answer;
    static_cast<Reply&>(answer) = std::move(reply);
    if (answer.ok()) {
        if (auto json = parse_body(answer.body)) answer.data = read(std::move(*json));
    }
    return answer;
}

// A scalar answer value as text ("ABC123"; 42 -> "42"); def when missing, null or not a scalar.
std::string scalar_text(const nlohmann::json& j, std::string_view key, std::string def);

}  // namespace tandrel::server
