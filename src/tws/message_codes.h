#pragma once
// The codes TWS sends in its error message (id, code, text) and what each means here. TWS uses
// that one message for real errors, for warnings and for notices, so the code alone decides
// whether an order ended: only the `refused` class does. The table is in PROTOCOL.md too.
#include <span>
#include <string_view>

namespace tandrel::tws {

enum class MessageClass {
    refused,        // the order named by the id is dead: TWS or the exchange refused it (or, 202,
                    // cancelled it); a request named by the id failed
    order_kept,     // a cancel or a modification was refused: the order keeps its state
    informational,  // warnings and notices: nothing ends (also every code not in the table)
    connectivity,   // the link between TWS and IB, its data farms, the API socket
    market_data,    // a market data, history or contract request failed
};

struct MessageCode {
    int code = 0;
    MessageClass cls = MessageClass::informational;
    std::string_view meaning;
};

// Error 202: TWS cancelled the order (after a cancel, or by itself).
inline constexpr int kOrderCancelledCode = 202;
inline constexpr int kIbLinkLostCode = 1100;
inline constexpr int kIbLinkRestoredDataLostCode = 1101;
inline constexpr int kIbLinkRestoredCode = 1102;

// Every row, in ascending code order.
std::span<const MessageCode> message_codes();
// The row of a code; nullptr for a code the table does not have.
const MessageCode* find_message_code(int code);
// The class of a code; a code the table does not have is informational.
MessageClass classify_message(int code);
// False for a code neither in the table nor among the 21xx notices: worth a log line.
bool is_known_message(int code);
// True when the error ends the request (contract details, history, market data, account
// summary) whose id it carries.
bool ends_request(int code);
std::string_view to_text(MessageClass cls);

}  // namespace tandrel::tws
