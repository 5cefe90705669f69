/*
 * Maps each server return code twice, through two separate switches: one gives the text for
 * messages, the other the failure kind that steers what happens to the instruction. Neither
 * consults the other, so a new code has to be added to both.
 */
#include "brokers/mt5/retcodes.h"

#include <fmt/format.h>

namespace tandrel::brokers::mt5 {

// Codes that are classed below but have no text here, such as 10028 and 10031, come out as
// "Unknown error: 10028".
std::string retcode_message(int retcode) {
    switch (retcode) {
        case 10004: return "Requote";
        case 10006: return "Request rejected";
        case 10007: return "Request canceled by trader";
        case 10008: return "Order placed";
        case 10009: return "Request completed";
        case 10010: return "Request completed partially";
        case 10011: return "Request processing error";
        case 10012: return "Request timeout";
        case 10013: return "Invalid request";
        case 10014: return "Invalid volume";
        case 10015: return "Invalid price";
        case 10016: return "Invalid stops";
        case 10017: return "Trading disabled";
        case 10018: return "Market closed";
        case 10019: return "Insufficient funds";
        case 10020: return "Price changed";
        case 10021: return "No quotes";
        case 10022: return "Invalid expiration";
        case 10023: return "Order state changed";
        case 10024: return "Too many requests";
        case 10030: return "Unsupported filling mode";
        default: return fmt::format("Unknown error: {}", retcode);
    }
}

model::OrderFailure retcode_failure(int retcode) {
    using F = model::OrderFailure;
    switch (retcode) {
        case 10008:
        case 10009:
        case 10010: return F::none;
        case 10004:
        case 10020:
        case 10021:
        case 10023:
        case 10024:
        case 10028:
        case 10029: return F::temporary;
        case 10011:
        case 10012: return F::outcome_unknown;
        case 10031: return F::not_connected;
        // An unlisted code counts as a final refusal. A code after which the server may have acted
        // must therefore be listed under outcome_unknown, or a possible fill would be reported as
        // none.
        default: return F::rejected;
    }
}

}  // namespace tandrel::brokers::mt5
