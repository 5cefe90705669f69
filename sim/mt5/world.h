#pragma once
// The simulated terminal's world: the account, the symbol catalogue, tickets (positions, pending
// and historical orders, deals), the terminal's own state and the faults scripted by a test.
// Field names follow the MQL5 records the terminal's Python interface returns.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::sim::mt5 {

using Json = nlohmann::json;

// MQL5 enumeration values used by the simulator.
namespace mql {
inline constexpr int kActionDeal = 1, kActionPending = 5, kActionSltp = 6, kActionModify = 7, kActionRemove = 8;
inline constexpr int kBuy = 0, kSell = 1, kBuyLimit = 2, kSellLimit = 3, kBuyStop = 4, kSellStop = 5;
inline constexpr int kFillFok = 0, kFillIoc = 1, kFillReturn = 2, kFillBoc = 3;
inline constexpr int kFlagFok = 1, kFlagIoc = 2, kFlagBoc = 4;
inline constexpr int kTradeDisabled = 0, kTradeLongOnly = 1, kTradeShortOnly = 2, kTradeCloseOnly = 3, kTradeFull = 4;
inline constexpr int kExecRequest = 0, kExecInstant = 1, kExecMarket = 2, kExecExchange = 3;
inline constexpr int kEntryIn = 0, kEntryOut = 1, kEntryInOut = 2;
inline constexpr int kDealBuy = 0, kDealSell = 1, kDealBalance = 2;
inline constexpr int kOrderPlaced = 1, kOrderCanceled = 2, kOrderFilled = 4;
inline constexpr int kMarginNetting = 0, kMarginHedging = 2;
inline constexpr int kAccountDemo = 0, kAccountReal = 2;
}  // namespace mql

struct Account {
    long long login = 5001234;
    std::string name = "Tandrel Test";
    std::string server = "MetaQuotes-Demo";
    std::string company = "MetaQuotes Ltd.";
    std::string currency = "USD";
    int leverage = 100;
    double balance = 100000.0;
    double credit = 0.0;
    int trade_mode = mql::kAccountDemo;
    int margin_mode = mql::kMarginHedging;
    bool trade_allowed = true;
    bool trade_expert = true;
};

struct Symbol {
    std::string name;
    std::string description;
    std::string path;
    std::string currency_base = "USD";
    std::string currency_profit = "USD";
    std::string currency_margin = "USD";
    int digits = 2;
    int trade_mode = mql::kTradeFull;
    int filling_mode = mql::kFlagFok | mql::kFlagIoc;
    int trade_exemode = mql::kExecMarket;
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
    double contract_size = 1.0;
    int stops_level = 0;        // points
    double margin_rate = 1.0;   // share of the notional held as margin before leverage
    double commission_per_lot = 0.0;  // account currency, charged on every deal
    double swap_long = 0.0;
    double swap_short = 0.0;
    double bid = 0.0;
    double ask = 0.0;
    double volatility = 0.0005;  // per tick, relative
    bool ticks = true;           // moves with the market
    bool visible = false;        // in Market Watch
    bool session_open = true;    // false: 10018 market closed
    long long tick_time_ms = 0;  // of the last tick; 0: now
    double point() const;
};

struct Position {
    long long ticket = 0;
    long long time_ms = 0;
    long long time_update_ms = 0;
    int type = mql::kBuy;
    long long magic = 0;
    double volume = 0.0;
    double price_open = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    double swap = 0.0;
    std::string symbol;
    std::string comment;
};

struct Order {
    long long ticket = 0;
    long long time_setup_ms = 0;
    long long time_done_ms = 0;
    int type = mql::kBuyLimit;
    int type_time = 0;
    int type_filling = mql::kFillReturn;
    int state = mql::kOrderPlaced;
    long long magic = 0;
    long long position_id = 0;
    double volume_initial = 0.0;
    double volume_current = 0.0;
    double price_open = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    std::string symbol;
    std::string comment;
};

struct Deal {
    long long ticket = 0;
    long long order = 0;
    long long time_ms = 0;
    int type = mql::kDealBuy;
    int entry = mql::kEntryIn;
    long long magic = 0;
    long long position_id = 0;
    double volume = 0.0;
    double price = 0.0;
    double commission = 0.0;
    double swap = 0.0;
    double profit = 0.0;
    std::string symbol;
    std::string comment;
};

// The terminal program on the user's machine.
struct TerminalState {
    bool running = true;       // false: the terminal is not running (initialize fails)
    bool logged_in = true;     // false: no account logged in
    bool algo_trading = true;  // the terminal's "Algo Trading" button (false: 10027)
    long long login_after_ms = 0;  // > 0: logged out at start, logs in this long after it
};

// A scripted answer for the next `count` calls of `call` (-1: every call).
struct Fault {
    std::string call;
    std::string symbol;  // only calls about this symbol; empty: any
    int count = 1;
    std::optional<int> retcode;                          // order_send / order_check answer code
    std::optional<std::pair<int, std::string>> fail;     // None with this last_error
    int delay_ms = 0;                                    // answer this late
    bool exit = false;                                   // the calling bridge dies mid-call
    std::optional<Json> result;                          // this result instead (mangled answers)
    std::optional<double> fill_volume;                   // order_send: a deal fills only this much (10010)
};

struct Settings {
    std::string profile = "metaquotes";
    std::uint64_t seed = 1;
    int tick_ms = 500;               // one market step every N ms; 0: only through the control API
    int max_orders_per_second = 0;   // > 0: more trade requests within a second get 10024
};

}  // namespace tandrel::sim::mt5
