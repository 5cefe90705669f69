#pragma once
// One client request on its way through an endpoint: what came in, who sent it, and the
// violations found in it.
#include <optional>
#include <string>

#include <httplib.h>

#include "server/json_util.h"
#include "server/sim_clock.h"
#include "server/state.h"

namespace tandrel::sim {

struct Reply {
    int status = 200;
    Json body = Json::object();
    std::optional<std::string> raw;  // sent instead of body when set
    std::string content_type = "application/json";
    std::optional<FileDelivery> delivery;  // a file's bytes (raw) sent as file_delivery.h says

    static Reply error(int status, const std::string& message, Json extra = Json::object());
};

enum class Severity { error, warning };

struct Call {
    Call(const httplib::Request& r, State& s, SimClock& c) : req(r), state(s), clock(c) {}

    const httplib::Request& req;
    State& state;
    SimClock& clock;
    long long request_index = -1;
    std::string endpoint;    // route name, e.g. "/api/get_pending_signals"
    std::string path_token;  // last path segment of routes that end in <token>
    Json body = Json::object();
    bool bearer_sent = false;           // an Authorization header came with the request
    std::optional<std::string> bearer;  // its token, when well formed
    TokenRef who;                       // the resolved sender (after authentication)
    bool client_created = false;        // registration created the client
    Json errors = Json::array();        // texts of error violations, for the 400 answer

    // Records a violation. Errors make the endpoint answer 400 (see failed()).
    void violation(const std::string& kind, const std::string& key, const std::string& message,
                   Severity severity = Severity::error);
    bool failed() const { return !errors.empty(); }
    Reply bad_request() const;
    // Keeps an accepted call under `kind` (request index, time, sender, body, extra keys).
    long long record(const std::string& kind, Json extra = Json::object());
    WallTime now() const { return clock.now(); }
    std::string now_iso() const { return iso_utc(clock.now()); }
    Client& client() const { return *who.client; }
};

}  // namespace tandrel::sim
