#pragma once
// Scripting the simulator: the forms accepted by the control API and by a scenario file. Each
// apply_* function changes the state or returns an error text (empty on success).
#include <string>

#include "server/json_util.h"
#include "server/sim_clock.h"
#include "server/state.h"

namespace tandrel::sim {

std::string apply_settings(State& state, const Json& form);
// {"token", "telegram_chat_id"?, "linked"?, "trading_paused"?, "session_start_balance"?,
//  "connection_tokens"?: [{"broker_type", "broker_account_id", "connection_token"?, "account_mode"?}]}
std::string apply_client(State& state, const Json& form);
// {"token" (master), "broker_type", "broker_account_id", "connection_token"?, "account_mode"?}
std::string apply_connection_token(State& state, const Json& form, std::string* issued = nullptr);
// {"token", "signal" | "signals", "release_after_seconds"?, "legacy"?}; release times count from
// `base`. The queue positions of the new signals are appended to `seqs` when given.
std::string apply_signals(State& state, const Json& form, WallTime base, bool legacy, Json* seqs = nullptr);
// {"token", "paused"}
std::string apply_trading_paused(State& state, const Json& form);
// {"token", "session_start_balance"?, "active_buy_signals"?}; neither key: back to derived data.
std::string apply_recovery_data(State& state, const Json& form);
// {"token", "positions": [...] | null}; null: back to the synced positions.
std::string apply_slave_positions(State& state, const Json& form);
// {"token", "broker", "symbol", "quantity", "account_key"?, "entry_price"?, "current_price"?,
//  "unrealized_pnl"?, "is_orphan"?}: a trade the server already holds.
std::string apply_position(State& state, const Json& form, WallTime now, long long* trade_id = nullptr);
// {"update_available", "latest_version", "download_url", ...} or null for "no update".
std::string apply_update(State& state, const Json& form);
// {"name", "content"? | "size"?}: served at GET /files/<name>.
std::string apply_file(State& state, const Json& form);
std::string apply_fault(State& state, const Json& form, long long* id = nullptr);
// {"authorization_code"}: the broker account moves to the client that asked for it.
std::string approve_authorization(State& state, const Json& form);

// A whole scenario (keys: settings, clients, connection_tokens, signals, latest_signals,
// trading_paused, recovery_data, slave_positions, positions, update, files, faults).
std::string apply_scenario(State& state, const Json& scenario, WallTime base, WallTime now);

}  // namespace tandrel::sim
