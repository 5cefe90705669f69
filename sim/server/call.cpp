#include "server/call.h"

namespace tandrel::sim {

Reply Reply::error(int status, const std::string& message, Json extra) {
    Reply r;
    r.status = status;
    r.body = Json::object();
    r.body["status"] = "error";
    r.body["error"] = message;
    if (extra.is_object()) {
        for (auto it = extra.begin(); it != extra.end(); ++it) r.body[it.key()] = it.value();
    }
    return r;
}

void Call::violation(const std::string& kind, const std::string& key, const std::string& message,
                     Severity severity) {
    Json v = Json::object();
    v["request_index"] = request_index;
    v["endpoint"] = endpoint;
    v["method"] = req.method;
    v["path"] = req.path;
    v["kind"] = kind;
    v["key"] = key.empty() ? Json(nullptr) : Json(key);
    v["message"] = message;
    v["severity"] = severity == Severity::error ? "error" : "warning";
    v["time"] = now_iso();
    state.violations.append(std::move(v));
    if (severity == Severity::error) errors.push_back(message);
}

Reply Call::bad_request() const {
    return Reply::error(400, "invalid request body", Json{{"violations", errors}});
}

long long Call::record(const std::string& kind, Json extra) {
    Json r = Json::object();
    r["request_index"] = request_index;
    r["time"] = now_iso();
    r["master_token"] = who.client ? Json(who.client->master_token) : Json(nullptr);
    r["token"] = who.token.empty() ? Json(nullptr) : Json(who.token);
    r["body"] = body;
    if (extra.is_object()) {
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    }
    return state.record(kind, std::move(r));
}

}  // namespace tandrel::sim
