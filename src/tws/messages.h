#pragma once
// The server's messages as decoded records, and the decoder that turns one frame payload into
// one of them. Decoders are per domain (decode_*.cpp); decode_message() dispatches on the id.
#include <cstdint>
#include <string>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tws/types.h"
#include "tws/versions.h"

namespace tandrel::tws::msg {

// ---- session
struct NextValidId { std::int64_t orderId = 0; };
struct ManagedAccounts { std::vector<std::string> accounts; };
struct CurrentTime { std::int64_t time = 0; };
struct Error {
    std::int64_t id = -1;  // request id, order id, or -1 for the connection as a whole
    int code = 0;
    std::string message;
    std::string advancedOrderRejectJson;
};

// ---- account
struct PositionData { Position position; };
struct PositionEnd {};
struct AccountValueData { AccountValue value; };
struct PortfolioValue { PortfolioItem item; };
struct AccountUpdateTime { std::string time; };
struct AccountDownloadEnd { std::string account; };
struct AccountSummaryData { int reqId = 0; AccountSummaryRow row; };
struct AccountSummaryEnd { int reqId = 0; };

// ---- orders
struct OpenOrder {
    Contract contract;
    Order order;
    OrderState state;
};
struct OpenOrderEnd {};
struct OrderStatusData { OrderStatusUpdate status; };
// An order that ended today (filled, cancelled, refused), of any client: no order or client id.
struct CompletedOrder {
    Contract contract;
    Order order;          // permId and orderRef name it
    std::string status;   // the order's status ("Filled", "Cancelled", "Inactive", ...)
    double filledQuantity = 0.0;
    std::string completedTime;
    std::string completedStatus;
};
struct CompletedOrdersEnd {};
struct ExecutionData {
    int reqId = -1;
    Contract contract;
    Execution execution;
};
struct ExecutionDataEnd { int reqId = 0; };
struct CommissionReportData { CommissionReport report; };

// ---- contracts
struct ContractData { int reqId = 0; ContractDetails details; };
struct ContractDataEnd { int reqId = 0; };

// ---- market data
struct TickPrice {
    int reqId = 0;
    int tickType = 0;
    double price = 0.0;
    double size = kUnsetDecimal;
    int attrMask = 0;
};
struct TickSize { int reqId = 0; int tickType = 0; double size = kUnsetDecimal; };
struct TickGeneric { int reqId = 0; int tickType = 0; double value = 0.0; };
struct TickString { int reqId = 0; int tickType = 0; std::string value; };
struct TickSnapshotEnd { int reqId = 0; };
struct MarketDataType { int reqId = 0; int marketDataType = 0; };

// ---- history
struct HistoricalData {
    int reqId = 0;
    std::string startDate;
    std::string endDate;
    std::vector<Bar> bars;
};

// A message this client does not use: its id is kept, its fields are not read.
struct Ignored { int id = 0; };
// A message id this client does not know.
struct Unknown { int id = 0; };

// A decoded message is as large as its largest alternative, so every record above 32 bytes
// travels boxed (those with a contract run from hundreds of bytes to 2 KB; a status line or an
// error carries several texts): a message is 40 bytes, a tick needs no allocation.
template <typename T>
using Boxed = std::unique_ptr<T>;

// A new boxed record for a decoder to fill. Every member of a record has its initialiser, so
// default initialisation leaves nothing unset, and spares the zeroing of the whole record that
// std::make_unique's value initialisation does first (a 2 KB openOrder).
template <typename T>
Boxed<T> new_record() {
    return Boxed<T>(new T);
}

using MessageVariant =
    std::variant<Unknown, Ignored, NextValidId, ManagedAccounts, CurrentTime, Boxed<Error>,
                 Boxed<PositionData>, PositionEnd, Boxed<AccountValueData>, Boxed<PortfolioValue>,
                 AccountUpdateTime, AccountDownloadEnd, Boxed<AccountSummaryData>, AccountSummaryEnd,
                 Boxed<OpenOrder>, OpenOrderEnd, Boxed<OrderStatusData>, Boxed<ExecutionData>,
                 Boxed<CompletedOrder>, CompletedOrdersEnd,
                 ExecutionDataEnd, Boxed<CommissionReportData>, Boxed<ContractData>, ContractDataEnd,
                 TickPrice, TickSize, TickGeneric, Boxed<TickString>, TickSnapshotEnd, MarketDataType,
                 Boxed<HistoricalData>>;

namespace detail {
template <typename T, typename Variant>
struct holds_directly;
template <typename T, typename... Ts>
struct holds_directly<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <typename T>
inline constexpr bool is_boxed_record = holds_directly<Boxed<std::decay_t<T>>, MessageVariant>::value;
}  // namespace detail

// One decoded message. Every record converts to a message, the boxed ones too.
class Message : public MessageVariant {
public:
    Message() = default;

    template <typename T,
              std::enable_if_t<detail::holds_directly<std::decay_t<T>, MessageVariant>::value, int> = 0>
    Message(T&& alternative)  // NOLINT(google-explicit-constructor): converts as a variant does
        : MessageVariant(std::in_place_type<std::decay_t<T>>, std::forward<T>(alternative)) {}


    template <typename T, std::enable_if_t<detail::is_boxed_record<T>, int> = 0>
    Message(T&& record)  // NOLINT(google-explicit-constructor)
        : MessageVariant(std::in_place_type<Boxed<std::decay_t<T>>>,
                         std::make_unique<std::decay_t<T>>(std::forward<T>(record))) {}
};

// The record of type T the message holds (boxed or not), or nullptr.
template <typename T>
const T* get_if(const Message& m) {
    if constexpr (detail::holds_directly<T, MessageVariant>::value) {
        return std::get_if<T>(&m);
    } else {
        const auto* boxed = std::get_if<Boxed<T>>(&m);
        return boxed == nullptr ? nullptr : boxed->get();
    }
}

// ---- records bound to their frame
// The most frequent messages whose texts the session state only looks up or copies (account
// lines, summary rows, order statuses, executions, commission reports, tick texts) are decoded
// as views into the frame. Such a record is built by decode_frame() on its own stack and lent
// to the sink for the length of one call: it cannot be copied or moved, so it cannot outlive
// the frame its texts point into. A consumer that keeps a text copies it.
class FrameBound {
public:
    FrameBound(const FrameBound&) = delete;
    FrameBound& operator=(const FrameBound&) = delete;

protected:
    FrameBound() = default;
    ~FrameBound() = default;
};

// accountValue (no request id), or accountSummary (its request id).
struct AccountLineView : FrameBound {
    std::optional<int> summaryReqId;
    std::string_view account;
    std::string_view tag;
    std::string_view value;
    std::string_view currency;
};

struct CommissionReportView : FrameBound {
    std::string_view execId;
    double commission = 0.0;
    std::string_view currency;
    double realizedPNL = kUnsetDouble;
    double yield = kUnsetDouble;
    int yieldRedemptionDate = 0;
};

// executionData: the contract and the execution, their texts views into the frame.
struct ExecutionView : FrameBound {
    int reqId = -1;
    std::int64_t conId = 0;
    std::string_view symbol;
    std::string_view secType;
    std::string_view lastTradeDateOrContractMonth;
    double strike = 0.0;
    std::string_view right;
    std::string_view multiplier;
    std::string_view contractExchange;
    std::string_view currency;
    std::string_view localSymbol;
    std::string_view tradingClass;
    std::string_view execId;
    std::string_view time;
    std::string_view acctNumber;
    std::string_view exchange;
    std::string_view side;
    double shares = 0.0;
    double price = 0.0;
    std::int64_t permId = 0;
    int clientId = 0;
    std::int64_t orderId = 0;
    int liquidation = 0;
    double cumQty = 0.0;
    double avgPrice = 0.0;
    std::string_view orderRef;
    std::string_view evRule;
    double evMultiplier = kUnsetDouble;
    std::string_view modelCode;
    int lastLiquidity = 0;
    bool pendingPriceRevision = false;
};
// The records that own the texts of an execution's view.
Contract contract_of(const ExecutionView& e);
Execution execution_of(const ExecutionView& e);

// orderStatus, its texts views into the frame.
struct OrderStatusView : FrameBound {
    std::int64_t orderId = 0;
    std::string_view status;
    double filled = 0.0;
    double remaining = 0.0;
    double avgFillPrice = 0.0;
    std::int64_t permId = 0;
    std::int64_t parentId = 0;
    double lastFillPrice = 0.0;
    int clientId = 0;
    std::string_view whyHeld;
    double mktCapPrice = 0.0;
};
// The record that owns the texts of an order status's view.
OrderStatusUpdate status_of(const OrderStatusView& s);

struct TickStringView : FrameBound {
    int reqId = 0;
    int tickType = 0;
    std::string_view value;
};

// Where decode_frame() hands what it decoded: a frame-bound record, a tick (the most frequent
// messages, lent as they are, without a message around them), or a message.
class FrameSink {
public:
    virtual void message(Message&& m) = 0;
    virtual void tick(const TickPrice& tick) = 0;
    virtual void tick(const TickSize& tick) = 0;
    virtual void tick(const TickGeneric& tick) = 0;
    virtual void account_line(const AccountLineView& line) = 0;
    virtual void order_status(const OrderStatusView& status) = 0;
    virtual void execution(const ExecutionView& execution) = 0;
    virtual void commission_report(const CommissionReportView& report) = 0;
    virtual void tick_string(const TickStringView& tick) = 0;

protected:
    ~FrameSink() = default;
};

// Decodes one frame payload into the sink. Throws DecodeError (wire.h) when a field is missing
// or cannot be read as its layout says; never reads past the payload. Nothing reaches the sink
// from a frame that fails.
void decode_frame(std::string_view payload, const ServerFeatures& features, FrameSink& sink);

// Decodes one frame payload into a record that owns its texts (the frame-bound ones copied).
// Throws as decode_frame() does.
Message decode_message(std::string_view payload, const ServerFeatures& features);

}  // namespace tandrel::tws::msg
