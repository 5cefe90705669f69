#include "server/faults.h"

namespace tandrel::sim {

std::string kind_name(FaultKind k) {
    switch (k) {
        case FaultKind::status: return "status";
        case FaultKind::delay: return "delay";
        case FaultKind::malformed: return "malformed";
        case FaultKind::wrong_types: return "wrong_types";
        case FaultKind::body: return "body";
        case FaultKind::drop: return "drop";
        case FaultKind::truncated: return "truncated";
    }
    return "status";
}

namespace {
std::optional<FaultKind> kind_from(const std::string& s) {
    for (FaultKind k : {FaultKind::status, FaultKind::delay, FaultKind::malformed, FaultKind::wrong_types,
                        FaultKind::body, FaultKind::drop, FaultKind::truncated}) {
        if (kind_name(k) == s) return k;
    }
    return std::nullopt;
}

bool default_process(FaultKind k) {
    // Garbled, late and cut answers come after the server did its work; refusals and drops before.
    return k == FaultKind::delay || k == FaultKind::malformed || k == FaultKind::wrong_types ||
           k == FaultKind::truncated;
}
}  // namespace

std::variant<Fault, std::string> parse_fault(const Json& form) {
    if (!form.is_object()) return std::string("a fault is a JSON object");
    Fault f;
    auto endpoint = form.find("endpoint");
    if (endpoint == form.end() || !endpoint->is_string() || endpoint->get<std::string>().empty())
        return std::string("fault needs 'endpoint' (a route such as \"/api/heartbeat\", or \"*\")");
    f.endpoint = endpoint->get<std::string>();
    if (f.endpoint.size() > 1 && f.endpoint.back() == '/') f.endpoint.pop_back();
    f.method = to_upper(string_or(form, "method", ""));
    auto kind = form.find("kind");
    if (kind == form.end() || !kind->is_string()) return std::string("fault needs 'kind'");
    auto k = kind_from(kind->get<std::string>());
    if (!k) return "unknown fault kind '" + kind->get<std::string>() +
                   "' (status, delay, malformed, wrong_types, body, drop, truncated)";
    f.kind = *k;
    f.status = f.kind == FaultKind::status ? 500 : 200;
    auto read_int = [&](const char* key, long long& out) -> bool {
        auto it = form.find(key);
        if (it == form.end() || it->is_null()) return true;
        if (!it->is_number_integer()) return false;
        out = it->get<long long>();
        return true;
    };
    long long status = f.status;
    if (!read_int("status", status) || status < 100 || status > 599)
        return std::string("'status' must be an HTTP status code");
    f.status = static_cast<int>(status);
    f.status_set = form.contains("status") && !form["status"].is_null();
    if (!read_int("delay_ms", f.delay_ms) || f.delay_ms < 0) return std::string("'delay_ms' must be >= 0");
    if (!read_int("times", f.times) || f.times == 0 || f.times < -1)
        return std::string("'times' must be a positive count (or -1 / absent: until cleared)");
    if (!read_int("skip", f.skip) || f.skip < 0) return std::string("'skip' must be >= 0");
    if (!read_int("bytes", f.bytes) || f.bytes < -1)
        return std::string("'bytes' must be >= 0 (or -1 / absent: half the body)");
    if (auto it = form.find("body"); it != form.end()) f.body = *it;
    if (auto it = form.find("raw"); it != form.end() && !it->is_null()) {
        if (!it->is_string()) return std::string("'raw' must be a string");
        f.raw = it->get<std::string>();
    }
    f.process = default_process(f.kind);
    if (auto it = form.find("process"); it != form.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::string("'process' must be a boolean");
        f.process = it->get<bool>();
    }
    if (auto it = form.find("partial"); it != form.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::string("'partial' must be a boolean");
        f.partial = it->get<bool>();
    }
    if (f.kind == FaultKind::body && f.body.is_null() && !f.raw)
        return std::string("a 'body' fault needs 'body' (JSON) or 'raw' (text)");
    return f;
}

Json fault_to_json(const Fault& f) {
    Json j = Json::object();
    j["id"] = f.id;
    j["endpoint"] = f.endpoint;
    j["method"] = f.method.empty() ? Json(nullptr) : Json(f.method);
    j["kind"] = kind_name(f.kind);
    j["status"] = f.status;
    j["delay_ms"] = f.delay_ms;
    j["body"] = f.body;
    j["raw"] = f.raw ? Json(*f.raw) : Json(nullptr);
    j["times"] = f.times;
    j["skip"] = f.skip;
    j["process"] = f.process;
    j["partial"] = f.partial;
    j["bytes"] = f.bytes;
    j["hits"] = f.hits;
    return j;
}

std::optional<Fault> take_fault(std::vector<Fault>& faults, const std::string& endpoint,
                                const std::string& method) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->endpoint != "*" && it->endpoint != endpoint) continue;
        if (!it->method.empty() && it->method != method) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        ++it->hits;
        Fault applied = *it;
        if (it->times > 0 && --it->times == 0) faults.erase(it);
        return applied;
    }
    return std::nullopt;
}

}  // namespace tandrel::sim
