#pragma once
// The requests and answers of the risk selector's event report (/api/rs_event) and of the
// orphan monitor's endpoints (known positions, detection, transfer, partial and full close),
// and one body builder per endpoint.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::server {

// --- POST /api/rs_event (the answer is not read) -------------------------------------------

struct RsPositionOpened {
    std::string token;
    std::string symbol;
    std::string direction;  // "LONG" or "SHORT"
    double entry_price = 0.0;
    double quantity = 0.0;
    double stop_loss = 0.0;
    std::string opened_at;  // UTC, ISO 8601
    int rs_level = 0;
};
// "event": "rs_position_open".
nlohmann::ordered_json rs_event_body(const RsPositionOpened& request);

struct RsPositionClosed {
    std::string token;
    std::string symbol;
    std::string direction;
    double entry_price = 0.0;
    double quantity = 0.0;
    double close_price = 0.0;
    double pnl = 0.0;  // rounded to 4 decimals by the caller
    std::string close_reason;
    std::string opened_at;
    std::string closed_at;
    int rs_level = 0;
};
// "event": "rs_position_close".
nlohmann::ordered_json rs_event_body(const RsPositionClosed& request);

// --- GET /api/get_slave_positions?token= ---------------------------------------------------

struct SlavePosition {
    std::string symbol;
    std::string broker = "UNKNOWN";
    std::string direction = "LONG";
    double quantity = 0.0;
    std::optional<long long> trade_id;
    double entry_price = 0.0;
    bool is_orphan = false;
};
struct SlavePositions {
    std::vector<SlavePosition> positions;  // entries that are not objects are skipped
};
SlavePositions read_slave_positions(const nlohmann::json& answer);

// --- POST /api/orphan/detected, /api/orphan/transfer ---------------------------------------

struct OrphanDetected {
    std::string token;
    std::string symbol;
    double quantity = 0.0;
    std::string direction;
    double entry_price = 0.0;
    std::optional<double> current_price;  // null when unknown
    std::string broker;
};
nlohmann::ordered_json orphan_detected_body(const OrphanDetected& request);

struct OrphanTransfer {
    std::string token;
    std::string symbol;
    std::optional<long long> trade_id;   // null when the server gave none
    std::optional<long long> signal_id;
    std::string broker;
    std::string direction;
    double quantity = 0.0;  // the remaining quantity
};
nlohmann::ordered_json orphan_transfer_body(const OrphanTransfer& request);

struct OrphanTradeId {
    std::optional<long long> trade_id;
};
OrphanTradeId read_orphan_trade_id(const nlohmann::json& answer);

// --- POST /api/orphan/partial_close, /api/orphan/closed ------------------------------------

struct OrphanPartialClose {
    std::string token;
    std::optional<long long> trade_id;
    std::string symbol;
    double quantity_closed = 0.0;
    double quantity_remaining = 0.0;  // before this close was deducted
    double close_price = 0.0;
    std::string close_reason;
    double net_profit = 0.0;
};
nlohmann::ordered_json orphan_partial_close_body(const OrphanPartialClose& request);

struct OrphanClosed {
    std::string token;
    std::optional<long long> trade_id;
    std::string symbol;
    double close_price = 0.0;
    std::string close_reason;
    double net_profit = 0.0;
};
nlohmann::ordered_json orphan_closed_body(const OrphanClosed& request);

}  // namespace tandrel::server
