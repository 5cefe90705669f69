#include "tws/message_codes.h"

#include <algorithm>
#include <array>

namespace tandrel::tws {

namespace {

using C = MessageClass;

// Sorted by code (checked by a test). Meanings are short forms of TWS's own texts.
constexpr std::array kCodes = {
    MessageCode{103, C::refused, "Duplicate order id"},
    MessageCode{104, C::order_kept, "Can't modify a filled order"},
    MessageCode{105, C::order_kept, "Order being modified does not match the original order"},
    MessageCode{106, C::refused, "Can't transmit order id"},
    MessageCode{107, C::refused, "Cannot transmit an incomplete order"},
    MessageCode{109, C::refused, "Price out of the range of the percentage setting: not transmitted"},
    MessageCode{110, C::refused, "Price does not conform to the minimum price variation"},
    MessageCode{111, C::refused, "Time in force and order type are incompatible"},
    MessageCode{112, C::refused, "Unsupported order type for this exchange"},
    MessageCode{113, C::refused, "Time in force must be DAY for MOC and LOC orders"},
    MessageCode{114, C::refused, "Relative orders are valid for stocks only"},
    MessageCode{115, C::refused, "Relative orders for US stocks need SMART, SMART_ECN, INSTINET or PRIMEX"},
    MessageCode{116, C::refused, "The order cannot be transmitted to a dead exchange"},
    MessageCode{117, C::refused, "Block order size must be at least 50"},
    MessageCode{118, C::refused, "VWAP orders must be routed through the VWAP exchange"},
    MessageCode{119, C::refused, "Only VWAP orders may be placed on the VWAP exchange"},
    MessageCode{120, C::refused, "Too late to place a VWAP order today"},
    MessageCode{121, C::refused, "Invalid BD flag for the order"},
    MessageCode{122, C::refused, "No request tag found for the order"},
    MessageCode{123, C::refused, "No record available for the contract id"},
    MessageCode{124, C::refused, "No market rule available for the contract id"},
    MessageCode{125, C::refused, "Buy price must be the best asking price"},
    MessageCode{126, C::refused, "Sell price must be the best bidding price"},
    MessageCode{127, C::refused, "Linkage orders are not supported on this exchange"},
    MessageCode{128, C::refused, "Linkage customers cannot submit non-linkage option orders"},
    MessageCode{129, C::refused, "VWAP orders must come three minutes before the start time"},
    MessageCode{130, C::informational, "Display size not supported for this order: ignored"},
    MessageCode{131, C::informational, "Sweep-to-fill and display size only for SMART US stocks: ignored"},
    MessageCode{132, C::refused, "The order cannot be transmitted without a clearing account"},
    MessageCode{133, C::refused, "Submit new order failed"},
    MessageCode{134, C::order_kept, "Modify order failed"},
    MessageCode{135, C::order_kept, "Can't find the order with that id"},
    MessageCode{136, C::order_kept, "This order cannot be cancelled"},
    MessageCode{137, C::order_kept, "VWAP orders can be cancelled only up to three minutes before the start"},
    MessageCode{139, C::refused, "Parsing error"},
    MessageCode{140, C::refused, "The size value should be an integer"},
    MessageCode{141, C::refused, "The price value should be a double"},
    MessageCode{144, C::refused, "Order size does not match the total share allocation"},
    MessageCode{145, C::refused, "Error validating the entry fields"},
    MessageCode{146, C::refused, "Invalid trigger method"},
    MessageCode{147, C::refused, "The conditional contract info is incomplete"},
    MessageCode{148, C::refused, "A conditional order must be a limit or market order"},
    MessageCode{151, C::refused, "The order cannot be transmitted without a user name"},
    MessageCode{152, C::refused, "The hidden attribute is for INET orders only"},
    MessageCode{153, C::refused, "EFP orders can only be limit orders"},
    MessageCode{154, C::refused, "Orders cannot be transmitted for a halted security"},
    MessageCode{155, C::refused, "A SizeOp order needs a user name and an account"},
    MessageCode{156, C::refused, "A SizeOp order must go to IBSX"},
    MessageCode{157, C::refused, "An order is either iceberg or discretionary"},
    MessageCode{158, C::refused, "An offset amount or a percent offset is required"},
    MessageCode{159, C::refused, "The percent offset must be between 0% and 100%"},
    MessageCode{160, C::refused, "The size value cannot be zero"},
    MessageCode{161, C::order_kept, "Cancel attempted when the order is not in a cancellable state"},
    MessageCode{162, C::market_data, "Historical market data service error"},
    MessageCode{163, C::refused, "The price would violate the percentage constraint of the order defaults"},
    MessageCode{165, C::informational, "Historical market data service query message"},
    MessageCode{166, C::market_data, "Historical data of an expired contract"},
    MessageCode{167, C::refused, "VWAP order time must be in the future"},
    MessageCode{168, C::refused, "Discretionary amount does not conform to the minimum price variation"},
    MessageCode{200, C::refused, "No security definition has been found for the request"},
    MessageCode{201, C::refused, "Order rejected"},
    MessageCode{202, C::refused, "Order cancelled"},
    MessageCode{203, C::refused, "The security is not available or allowed for this account"},
    MessageCode{300, C::market_data, "Can't find the subscription with that ticker id"},
    MessageCode{309, C::market_data, "Max number of market depth requests reached"},
    MessageCode{310, C::market_data, "Can't find the market depth subscription with that ticker id"},
    MessageCode{320, C::refused, "Server error when reading an API client request"},
    MessageCode{321, C::refused, "Server error when validating an API client request (read-only API, ...)"},
    MessageCode{322, C::market_data, "Server error when processing an API client request"},
    MessageCode{326, C::connectivity, "Client id already in use"},
    MessageCode{354, C::market_data, "Requested market data is not subscribed"},
    MessageCode{366, C::market_data, "No historical data query found for the ticker id"},
    MessageCode{399, C::informational, "Order message (outside regular hours: held until the session opens, ...)"},
    MessageCode{404, C::informational, "Shares not at hand for a short sale: the order is held while they are located"},
    MessageCode{434, C::informational, "The order size cannot be zero (a cash-quantity order keeps working)"},
    MessageCode{502, C::connectivity, "Couldn't connect to TWS"},
    MessageCode{503, C::connectivity, "TWS is out of date and must be upgraded"},
    MessageCode{504, C::connectivity, "Not connected"},
    MessageCode{507, C::connectivity, "Bad message length or the socket closed"},
    MessageCode{509, C::connectivity, "Exception caught while reading the socket"},
    MessageCode{1100, C::connectivity, "Connectivity between IB and TWS has been lost"},
    MessageCode{1101, C::connectivity, "Connectivity between IB and TWS restored: data lost"},
    MessageCode{1102, C::connectivity, "Connectivity between IB and TWS restored: data maintained"},
    MessageCode{1300, C::connectivity, "The TWS socket port has been reset: this connection is dropped"},
    MessageCode{2100, C::informational, "New account data requested: this client's account updates end"},
    MessageCode{2101, C::informational, "Unable to subscribe to the account: another client holds another one"},
    MessageCode{2102, C::order_kept, "Unable to modify the order: it is still being processed"},
    MessageCode{2103, C::connectivity, "A market data farm is disconnected"},
    MessageCode{2104, C::informational, "Market data farm connection is OK"},
    MessageCode{2105, C::connectivity, "A historical data farm is disconnected"},
    MessageCode{2106, C::informational, "A historical data farm is connected"},
    MessageCode{2107, C::informational, "A historical data farm connection is inactive, available on demand"},
    MessageCode{2108, C::informational, "A market data farm connection is inactive, available on demand"},
    MessageCode{2109, C::informational, "Outside regular trading hours ignored for this order type: order processed"},
    MessageCode{2110, C::connectivity, "Connectivity between TWS and the server is broken: restored automatically"},
    MessageCode{2157, C::connectivity, "Sec-def data farm connection is broken"},
    MessageCode{2158, C::informational, "Sec-def data farm connection is OK"},
    MessageCode{10089, C::market_data, "Requested market data requires an additional subscription for the API"},
    MessageCode{10090, C::informational, "Part of the requested market data is not subscribed: the rest comes"},
    MessageCode{10147, C::order_kept, "The order to cancel is not found"},
    MessageCode{10148, C::order_kept, "The order to cancel cannot be cancelled in its state"},
    MessageCode{10167, C::informational, "Requested market data is not subscribed: delayed data is displayed"},
    MessageCode{10168, C::market_data, "Requested market data is not subscribed and delayed data is not enabled"},
    MessageCode{10197, C::market_data, "No market data during a competing live session"},
    MessageCode{10311, C::informational, "The order will be routed directly to an exchange (higher fees)"},
    MessageCode{10349, C::informational, "Order TIF was set to DAY based on the order preset"},
};

}  // namespace

std::span<const MessageCode> message_codes() { return kCodes; }

const MessageCode* find_message_code(int code) {
    const auto it = std::lower_bound(kCodes.begin(), kCodes.end(), code,
                                     [](const MessageCode& row, int c) { return row.code < c; });
    return it != kCodes.end() && it->code == code ? &*it : nullptr;
}

MessageClass classify_message(int code) {
    const MessageCode* row = find_message_code(code);
    return row ? row->cls : MessageClass::informational;
}

bool is_known_message(int code) { return find_message_code(code) != nullptr || (code >= 2100 && code < 2200); }

bool ends_request(int code) {
    const MessageClass cls = classify_message(code);
    return cls == MessageClass::refused || cls == MessageClass::market_data;
}

std::string_view to_text(MessageClass cls) {
    switch (cls) {
        case MessageClass::refused: return "refused";
        case MessageClass::order_kept: return "order kept";
        case MessageClass::informational: return "informational";
        case MessageClass::connectivity: return "connectivity";
        case MessageClass::market_data: return "market data";
    }
    return "informational";
}

}  // namespace tandrel::tws
