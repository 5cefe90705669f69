#pragma once
// What the simulator starts with: accounts, symbols, prices, positions and behaviour, from
// defaults, a JSON file (--config) and the command line.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "realism.h"

namespace tandrel::sim::tws {

struct SymbolConfig {
    std::string symbol;
    long long con_id = 0;  // 0: derived from the symbol
    std::string primary_exchange = "NASDAQ";
    std::string currency = "USD";
    std::string long_name;
    std::string trading_class;  // empty: the symbol
    double min_tick = 0.01;
    double last = 100.0;
    double bid = 0.0;   // 0: last - spread / 2
    double ask = 0.0;   // 0: last + spread / 2
    double close = 0.0; // previous close; 0: last
    double spread = 0.02;
    double volatility = 0.0005;  // standard deviation of one step's relative move
    bool ticks = true;           // false: a symbol whose feed never ticks
    bool live_data = true;       // false: the account has no live subscription (delayed only)
    // The contract: a stock unless it is an option or a future on `symbol`. Derivatives hold a
    // fixed price (last) unless moved through the control API, and stream no market data.
    std::string sec_type = "STK";  // "STK", "OPT", "FUT"
    std::string expiry;            // lastTradeDateOrContractMonth, yyyymmdd
    double strike = 0.0;           // options
    std::string right;             // options: "C" or "P"
    double multiplier = 1.0;       // 100 for options by default; per contract for futures
    std::string exchange = "SMART";
    std::string local_symbol;      // empty: derived
};

// What names an instrument among the simulator's: the symbol for a stock, the symbol with the
// contract's terms for a derivative ("AAPL OPT 20261218 200 C", "ES FUT 20261218").
std::string instrument_key(const SymbolConfig& s);
// A derivative from a position or symbol object ("sec_type" OPT or FUT with "expiry",
// "strike", "right", "multiplier", "price"); nullopt for a stock. Problems are appended.
std::optional<SymbolConfig> derivative_from_json(const nlohmann::json& j, std::vector<std::string>& problems);

struct PositionConfig {
    std::string account;  // empty: the first account
    std::string symbol;
    double quantity = 0.0;
    double avg_cost = 0.0;
};

struct AccountConfig {
    std::string id;
    double cash = 100000.0;
};

struct CommissionConfig {
    double per_share = 0.005;
    double minimum = 1.0;
    double max_fraction = 0.01;  // of the trade value
};

// How strictly the simulator holds a client to TWS's message pacing. The message rate is
// counted per connection over a sliding second of real (steady) time; historical requests over
// the simulator's own clock across every connection of the login.
struct PacingConfig {
    bool enabled = true;
    int max_messages_per_second = 50;   // more draw error 100
    int disconnect_after_seconds = 3;   // a violation that goes on this long closes the connection
    bool history_enabled = true;
    bool history_small_bars_only = true;  // IB paces bars of 30 seconds or less only
    int history_max_requests = 60;      // within history_window_seconds
    int history_window_seconds = 600;
    int history_identical_seconds = 15;  // the same request again within this is a violation
    int history_same_contract_max = 5;   // a sixth request for one contract ...
    int history_same_contract_seconds = 2;  // ... within this is a violation
};

struct SimConfig {
    std::uint64_t seed = 1;
    int server_version = 193;
    std::string host = "127.0.0.1";
    int port = 4002;
    int control_port = 0;
    int tick_interval_ms = 100;  // 0: prices move only when told through the control API
    int fill_delay_ms = 0;
    double partial_fill_ratio = 1.0;  // below 1: orders fill that share and the rest works on
    int next_order_id = 1;
    double buying_power_multiplier = 4.0;
    CommissionConfig commission;
    RealismConfig realism;
    std::string clock_start;  // "clock": {"start": ...}; empty: the calendar's default start
    PacingConfig pacing;
    // Account updates (updateAccountValue, updatePortfolio) and account summary rows after a
    // change go out at most this often, as TWS batches them; 0 sends them at once. Positions
    // (reqPositions) and the answers to a new request are never held back.
    int account_update_interval_ms = 180000;
    // TWS refuses cash-quantity orders for stocks placed through the API (error 10244); true
    // accepts them as a paper account's desktop order would be.
    bool cash_qty_stock_orders = false;
    // The client id TWS's "Master API client ID" setting names: it sees every client's
    // executions. -1: none (IB Gateway's default).
    int master_client_id = -1;
    std::vector<AccountConfig> accounts;
    std::vector<SymbolConfig> symbols;
    std::vector<PositionConfig> positions;
};

// The built-in world: one paper account and a handful of US stocks, one of which never ticks.
SimConfig default_config();

// Applies a JSON document over cfg. Unknown keys are ignored; wrong types keep the current
// value. Returns the problems found (empty when all went well).
std::vector<std::string> apply_config_json(SimConfig& cfg, const nlohmann::json& doc);

// Applies the behaviour settings of a JSON document ("pacing", "account_update_interval_ms",
// "cash_qty_stock_orders") over cfg; the part of apply_config_json the control API can change
// while running (POST /settings).
std::vector<std::string> apply_settings_json(SimConfig& cfg, const nlohmann::json& doc);
nlohmann::ordered_json settings_json(const SimConfig& cfg);

// Fills derived values (bid/ask from last, con ids, names) and puts defaults where lists are
// empty.
void finish_config(SimConfig& cfg);

long long derived_con_id(const std::string& symbol);

}  // namespace tandrel::sim::tws
