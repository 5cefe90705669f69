#pragma once
// Faults injected per endpoint: an error status, a delay, a malformed or wrongly typed answer,
// a scripted answer, a dropped connection or an answer cut short; for a number of matching
// requests or until cleared.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <httplib.h>

#include "server/json_util.h"

namespace tandrel::sim {

enum class FaultKind { status, delay, malformed, wrong_types, body, drop, truncated };

struct Fault {
    long long id = 0;
    std::string endpoint;  // route name ("/api/heartbeat", "/api/get_pending_signals") or "*"
    std::string method;    // "GET", "POST" or empty for any
    FaultKind kind = FaultKind::status;
    int status = 500;
    bool status_set = false;  // the form named a status
    long long delay_ms = 0;
    Json body;                       // answer for kind status / body (null: the default)
    std::optional<std::string> raw;  // raw answer text for kind status / malformed
    long long times = -1;            // matching requests still to fault; -1 until cleared
    long long skip = 0;              // matching requests to let through first
    bool process = false;            // run the endpoint (change state) before answering
    bool partial = false;            // drop: send the start of a status line first
    long long bytes = -1;            // truncated: body bytes sent before the close; -1 half
    long long hits = 0;
};

// Parses a fault from its control form; an error text when the form is wrong.
std::variant<Fault, std::string> parse_fault(const Json& form);
Json fault_to_json(const Fault& f);
std::string kind_name(FaultKind k);

// Finds the first fault that applies to this request and consumes one use of it (skip first,
// then times). A fault whose uses are spent is removed. Returns a copy of the applied fault.
std::optional<Fault> take_fault(std::vector<Fault>& faults, const std::string& endpoint,
                                const std::string& method);

}  // namespace tandrel::sim
