#pragma once
// The server's messages as decoded records, and the decoder that turns one frame payload into
// one of them. Decoders are per domain (decode_*.cpp); decode_message() dispatches on the id.
#include <cstdint>
#include <string>
#include <string_view>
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

using Message = std::variant<Unknown, Ignored, NextValidId, ManagedAccounts, CurrentTime, Error,
                             PositionData, PositionEnd, AccountValueData, PortfolioValue,
                             AccountUpdateTime, AccountDownloadEnd, AccountSummaryData,
                             AccountSummaryEnd, OpenOrder, OpenOrderEnd, OrderStatusData,
                             ExecutionData, ExecutionDataEnd, CommissionReportData, ContractData,
                             ContractDataEnd, TickPrice, TickSize, TickGeneric, TickString,
                             TickSnapshotEnd, MarketDataType, HistoricalData>;

// Decodes one frame payload. Throws DecodeError (wire.h) when a field is missing or cannot be
// read as its layout says; never reads past the payload.
Message decode_message(std::string_view payload, const ServerFeatures& features);

}  // namespace tandrel::tws::msg
