#pragma once
// The requests and answers of the endpoints the signal poller calls (pending signals, marking,
// start-up recovery, execution reports, client notices, balance and position sync), and one
// body builder per endpoint. A record holds the values as sent; the caller applies its rules
// (rounding, fallbacks) before.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::server {

// --- GET /api/get_pending_signals/<token> --------------------------------------------------

struct PendingSignals {
    nlohmann::json signals = nlohmann::json::array();  // empty when the key is missing or null
    bool not_a_list = false;                           // "signals" held something else
};
// A non-object answer holds no signals.
PendingSignals read_pending_signals(nlohmann::json answer);

// --- POST /api/mark_signal_processed/<token> -----------------------------------------------

nlohmann::ordered_json mark_signal_body(long long signal_id);

// --- GET /api/signal_recovery_data?token= --------------------------------------------------

struct RecoveryData {
    double session_start_balance = 0.0;                           // a number or numeric text
    nlohmann::json active_buy_signals = nlohmann::json::array();  // the raw entries
};
// None when the answer is not a JSON object.
std::optional<RecoveryData> read_recovery_data(const nlohmann::json& answer);

// --- POST /api/report_execution ------------------------------------------------------------

struct ExecutionReport {
    std::string token;
    long long signal_id = 0;
    bool success = false;
    std::string symbol;
    std::string action;
    double quantity = 0.0;
    std::optional<double> execution_price;  // null when none
    std::optional<std::string> failure_reason;
    double commission = 0.0;
    double slippage = 0.0;
    std::optional<double> stop_loss_price;
    std::optional<double> take_profit_price;
    std::string broker_type;
    std::string close_source;
    std::optional<double> sell_percentage;
    double kelly_fraction = 0.0;
    std::string timestamp;
};
// "ibkr_exec_id" is always null.
nlohmann::ordered_json report_execution_body(const ExecutionReport& request);

// --- POST /api/notify_client ---------------------------------------------------------------

struct ClientNotice {
    std::string token;
    std::string message;
    std::string notification_type;
    bool suppress_if_recent = false;
    int suppress_minutes = 0;  // sent only when suppress_if_recent
};
nlohmann::ordered_json notify_client_body(const ClientNotice& request);

struct NoticeAnswer {
    std::string status;                     // "sent", "suppressed", "skipped"
    std::string minutes_since_last = "?";   // as text
    std::string reason = "desconocido";
};
NoticeAnswer read_notice(const nlohmann::json& answer);

// Whether the notice carries the bearer header (the shell's do, the poller's do not).
enum class NoticeBearer { none, token };

// --- POST /api/update_balance --------------------------------------------------------------

struct BalanceUpdate {
    std::string token;
    double current_balance = 0.0;
    std::optional<nlohmann::ordered_json> brokers_info;  // per-broker balances, as built
    std::optional<double> daily_realized_pnl;
    // (broker, P&L) of a multi-broker adapter, sent as an object.
    std::optional<std::vector<std::pair<std::string, double>>> daily_realized_pnl_by_broker;
};
nlohmann::ordered_json update_balance_body(const BalanceUpdate& request);

// --- POST /api/sync_positions --------------------------------------------------------------

struct SyncedPosition {
    std::string symbol;
    double quantity = 0.0;  // signed
    double entry_price = 0.0;
    double current_price = 0.0;
    double unrealized_pnl = 0.0;
};
nlohmann::ordered_json synced_position_entry(const SyncedPosition& position);

struct PositionSync {
    std::string token;
    std::vector<SyncedPosition> positions;
    std::string broker;
    std::optional<std::string> account_key;  // the single adapter's start-up sync sends none
    std::string account_mode;
    std::optional<bool> skip_orphan_close;   // the poller's syncs only
};
nlohmann::ordered_json sync_positions_body(const PositionSync& request);

// The three senders of a sync: the poller (15 s, no bearer), the start-up sync of a single
// adapter (15 s, bearer) and the shell's multi-broker start-up sync (10 s, no bearer).
enum class SyncForm { poller, single_adapter_startup, multi_broker_startup };

struct SyncCounts {
    long long created = 0;
    long long updated = 0;
    long long closed = 0;
};
SyncCounts read_sync_counts(const nlohmann::json& answer);

}  // namespace tandrel::server
