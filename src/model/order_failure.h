#pragma once
// Why an order, a close or a liquidation did not succeed, decided where the failure happens (the
// adapter's order run, its connection) and carried unchanged up to the copy engine, which
// decides from it alone whether an instruction may be tried again. Texts are for people.
//
//   none             the order succeeded
//   rejected         the broker refused it (unknown symbol, invalid size, no permission): the
//                    instruction has failed for good and is never sent again
//   outcome_unknown  the order reached (or may have reached) the broker and its fate is not
//                    known (a time-out, a connection lost while waiting): nothing may be sent
//                    for the instruction until the broker says what became of it
//   not_connected    nothing was sent: the broker could not be reached
//   invalid_request  nothing was sent: the request was refused before sending (no quantity,
//                    no price for a limit order, nothing held to close)
//   temporary        nothing was sent, or the broker said it did not take the order, and a
//                    later attempt may succeed
#include <string_view>

namespace tandrel::model {

enum class OrderFailure { none, rejected, outcome_unknown, not_connected, invalid_request, temporary };

constexpr std::string_view order_failure_name(OrderFailure failure) {
    switch (failure) {
        case OrderFailure::none: return "none";
        case OrderFailure::rejected: return "rejected";
        case OrderFailure::outcome_unknown: return "outcome_unknown";
        case OrderFailure::not_connected: return "not_connected";
        case OrderFailure::invalid_request: return "invalid_request";
        case OrderFailure::temporary: return "temporary";
    }
    return "temporary";
}

// The graver of two kinds, for a result made of several orders (a liquidation): an order that may
// have reached the broker outweighs one it refused, which outweighs nothing sent.
constexpr OrderFailure graver_failure(OrderFailure a, OrderFailure b) {
    const auto rank = [](OrderFailure f) {
        switch (f) {
            case OrderFailure::none: return 0;
            case OrderFailure::invalid_request: return 1;
            case OrderFailure::not_connected: return 2;
            case OrderFailure::temporary: return 3;
            case OrderFailure::rejected: return 4;
            case OrderFailure::outcome_unknown: return 5;
        }
        return 5;
    };
    return rank(a) >= rank(b) ? a : b;
}

// Whether the instruction may be sent again later: only when nothing can have reached the
// broker and the broker did not refuse it for good.
constexpr bool may_send_again(OrderFailure failure) {
    return failure == OrderFailure::not_connected || failure == OrderFailure::temporary;
}

}  // namespace tandrel::model
