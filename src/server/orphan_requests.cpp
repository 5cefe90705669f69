#include "server/orphan_requests.h"

#include "platform/json_read.h"
#include "server/json_values.h"

namespace tandrel::server {

namespace jr = platform::json_read;
using nlohmann::ordered_json;

ordered_json rs_event_body(const RsPositionOpened& r) {
    ordered_json body;
    body["token"] = r.token;
    body["event"] = "rs_position_open";
    body["symbol"] = r.symbol;
    body["direction"] = r.direction;
    body["entry_price"] = r.entry_price;
    body["quantity"] = r.quantity;
    body["stop_loss"] = r.stop_loss;
    body["opened_at"] = r.opened_at;
    body["rs_level"] = r.rs_level;
    return body;
}

ordered_json rs_event_body(const RsPositionClosed& r) {
    ordered_json body;
    body["token"] = r.token;
    body["event"] = "rs_position_close";
    body["symbol"] = r.symbol;
    body["direction"] = r.direction;
    body["entry_price"] = r.entry_price;
    body["quantity"] = r.quantity;
    body["close_price"] = r.close_price;
    body["pnl"] = r.pnl;
    body["close_reason"] = r.close_reason;
    body["opened_at"] = r.opened_at;
    body["closed_at"] = r.closed_at;
    body["rs_level"] = r.rs_level;
    return body;
}

SlavePositions read_slave_positions(const nlohmann::json& answer) {
    SlavePositions known;
    for (const nlohmann::json& entry : jr::get_array(answer, "positions")) {
        if (!entry.is_object()) continue;
        SlavePosition p;
        p.symbol = jr::get_string(entry, "symbol", "");
        p.broker = jr::get_string(entry, "broker", "UNKNOWN");
        p.direction = jr::get_string(entry, "direction", "LONG");
        p.quantity = jr::get_double(entry, "quantity", 0.0);
        p.trade_id = jr::opt_int(entry, "trade_id");
        p.entry_price = jr::get_double(entry, "entry_price", 0.0);
        p.is_orphan = jr::get_bool(entry, "is_orphan", false);
        known.positions.push_back(std::move(p));
    }
    return known;
}

ordered_json orphan_detected_body(const OrphanDetected& r) {
    ordered_json body;
    body["token"] = r.token;
    body["symbol"] = r.symbol;
    body["quantity"] = r.quantity;
    body["direction"] = r.direction;
    body["entry_price"] = r.entry_price;
    body["current_price"] = or_null(r.current_price);
    body["broker"] = r.broker;
    return body;
}

ordered_json orphan_transfer_body(const OrphanTransfer& r) {
    ordered_json body;
    body["token"] = r.token;
    body["symbol"] = r.symbol;
    body["trade_id"] = or_null(r.trade_id);
    body["signal_id"] = or_null(r.signal_id);
    body["broker"] = r.broker;
    body["direction"] = r.direction;
    body["quantity"] = r.quantity;
    return body;
}

OrphanTradeId read_orphan_trade_id(const nlohmann::json& answer) {
    OrphanTradeId a;
    a.trade_id = jr::opt_int(answer, "trade_id");
    return a;
}

ordered_json orphan_partial_close_body(const OrphanPartialClose& r) {
    ordered_json body;
    body["token"] = r.token;
    body["trade_id"] = or_null(r.trade_id);
    body["symbol"] = r.symbol;
    body["quantity_closed"] = r.quantity_closed;
    body["quantity_remaining"] = r.quantity_remaining;
    body["close_price"] = r.close_price;
    body["close_reason"] = r.close_reason;
    body["net_profit"] = r.net_profit;
    return body;
}

ordered_json orphan_closed_body(const OrphanClosed& r) {
    ordered_json body;
    body["token"] = r.token;
    body["trade_id"] = or_null(r.trade_id);
    body["symbol"] = r.symbol;
    body["close_price"] = r.close_price;
    body["close_reason"] = r.close_reason;
    body["net_profit"] = r.net_profit;
    return body;
}

}  // namespace tandrel::server
