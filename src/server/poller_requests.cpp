#include "server/poller_requests.h"

#include "platform/json_read.h"
#include "server/json_values.h"
#include "server/reply.h"

namespace tandrel::server {

namespace jr = platform::json_read;
using nlohmann::ordered_json;

PendingSignals read_pending_signals(nlohmann::json answer) {
    PendingSignals pending;
    if (!answer.is_object()) return pending;
    const auto it = answer.find("signals");
    if (it == answer.end() || it->is_null()) return pending;
    if (!it->is_array()) {
        pending.not_a_list = true;
        return pending;
    }
    pending.signals = std::move(*it);  // a long list is not copied
    return pending;
}

ordered_json mark_signal_body(long long signal_id) {
    ordered_json body;
    body["signal_id"] = signal_id;
    return body;
}

std::optional<RecoveryData> read_recovery_data(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    RecoveryData data;
    data.session_start_balance = jr::opt_number_lenient(answer, "session_start_balance").value_or(0.0);
    data.active_buy_signals = jr::get_array(answer, "active_buy_signals");
    return data;
}

ordered_json report_execution_body(const ExecutionReport& r) {
    ordered_json body;
    body["token"] = r.token;
    body["signal_id"] = r.signal_id;
    body["success"] = r.success;
    body["symbol"] = r.symbol;
    body["action"] = r.action;
    body["quantity"] = r.quantity;
    body["execution_price"] = or_null(r.execution_price);
    body["failure_reason"] = or_null(r.failure_reason);
    body["commission"] = r.commission;
    body["slippage"] = r.slippage;
    body["stop_loss_price"] = or_null(r.stop_loss_price);
    body["take_profit_price"] = or_null(r.take_profit_price);
    body["broker_type"] = r.broker_type;
    body["close_source"] = r.close_source;
    body["ibkr_exec_id"] = nullptr;
    body["sell_percentage"] = or_null(r.sell_percentage);
    body["kelly_fraction"] = r.kelly_fraction;
    body["timestamp"] = r.timestamp;
    return body;
}

ordered_json notify_client_body(const ClientNotice& r) {
    ordered_json body;
    body["token"] = r.token;
    body["message"] = r.message;
    body["notification_type"] = r.notification_type;
    body["suppress_if_recent"] = r.suppress_if_recent;
    if (r.suppress_if_recent) body["suppress_minutes"] = r.suppress_minutes;
    return body;
}

NoticeAnswer read_notice(const nlohmann::json& answer) {
    NoticeAnswer a;
    a.status = jr::get_string(answer, "status");
    a.minutes_since_last = scalar_text(answer, "minutes_since_last", "?");
    a.reason = jr::get_string(answer, "reason", "desconocido");
    return a;
}

ordered_json update_balance_body(const BalanceUpdate& r) {
    ordered_json body;
    body["token"] = r.token;
    body["current_balance"] = r.current_balance;
    if (r.brokers_info) body["brokers_info"] = *r.brokers_info;
    if (r.daily_realized_pnl) body["daily_realized_pnl"] = *r.daily_realized_pnl;
    if (r.daily_realized_pnl_by_broker) {
        ordered_json per_broker = ordered_json::object();
        for (const auto& [name, value] : *r.daily_realized_pnl_by_broker) per_broker[name] = value;
        body["daily_realized_pnl_by_broker"] = std::move(per_broker);
    }
    return body;
}

ordered_json synced_position_entry(const SyncedPosition& p) {
    ordered_json entry;
    entry["symbol"] = p.symbol;
    entry["quantity"] = p.quantity;
    entry["entry_price"] = p.entry_price;
    entry["current_price"] = p.current_price;
    entry["unrealized_pnl"] = p.unrealized_pnl;
    return entry;
}

ordered_json sync_positions_body(const PositionSync& r) {
    ordered_json entries = ordered_json::array();
    for (const SyncedPosition& p : r.positions) entries.push_back(synced_position_entry(p));
    ordered_json body;
    body["token"] = r.token;
    body["positions"] = std::move(entries);
    body["broker"] = r.broker;
    if (r.account_key) body["account_key"] = *r.account_key;
    body["account_mode"] = r.account_mode;
    if (r.skip_orphan_close) body["skip_orphan_close"] = *r.skip_orphan_close;
    return body;
}

SyncCounts read_sync_counts(const nlohmann::json& answer) {
    SyncCounts c;
    c.created = jr::get_int(answer, "created", 0);
    c.updated = jr::get_int(answer, "updated", 0);
    c.closed = jr::get_int(answer, "closed", 0);
    return c;
}

}  // namespace tandrel::server
