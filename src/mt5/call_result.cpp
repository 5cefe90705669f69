#include "mt5/call_result.h"

namespace tandrel::mt5 {

std::string_view to_string(CallFailure failure) {
    switch (failure) {
        case CallFailure::none: return "none";
        case CallFailure::terminal_error: return "terminal error";
        case CallFailure::refused: return "refused by the bridge";
        case CallFailure::bridge_unavailable: return "bridge unavailable";
        case CallFailure::package_error: return "package error";
        case CallFailure::timed_out: return "timed out";
        case CallFailure::bridge_died: return "bridge died";
        case CallFailure::bad_answer: return "unreadable answer";
    }
    return "unknown";
}

std::string_view to_string(SendStatus status) {
    switch (status) {
        case SendStatus::answered: return "answered";
        case SendStatus::not_sent: return "not sent";
        case SendStatus::outcome_unknown: return "outcome unknown";
    }
    return "unknown";
}

}  // namespace tandrel::mt5
