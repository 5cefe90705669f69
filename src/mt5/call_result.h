#pragma once
// What a terminal call gives back: the typed value, or why there is none. The kind of failure is
// set where it happens and decides what a caller may do next (retry, reconnect, or for an order:
// never send it again); the texts are for people.
#include <optional>
#include <string>
#include <string_view>

#include "mt5/terminal_records.h"

namespace tandrel::mt5 {

enum class CallFailure {
    none,
    terminal_error,      // the terminal answered None or False; last_error says why
    refused,             // the bridge refused the request; it never reached the terminal
    bridge_unavailable,  // no bridge could be started (no interpreter, no script, no package)
    package_error,       // the package raised an error during the call
    timed_out,           // no answer in time; the bridge was stopped and restarts on the next call
    bridge_died,         // the bridge ended before it answered
    bad_answer,          // the answer could not be read
};

std::string_view to_string(CallFailure failure);

template <class T>
struct CallResult {
    std::optional<T> value;
    CallFailure failure = CallFailure::none;
    LastError last_error;
    std::string detail;

    bool ok() const { return failure == CallFailure::none && value.has_value(); }
};

// An order request's fate as far as the client can tell.
enum class SendStatus {
    answered,         // the trade server's answer is in `result` (retcode says what it did)
    not_sent,         // certainly not executed: refused before the terminal, or the terminal said so
    outcome_unknown,  // the request may have reached the trade server; never send it again blindly
};

std::string_view to_string(SendStatus status);

struct OrderSendOutcome {
    SendStatus status = SendStatus::not_sent;
    std::optional<OrderSendResult> result;
    CallFailure failure = CallFailure::none;
    LastError last_error;
    std::string detail;
};

}  // namespace tandrel::mt5
