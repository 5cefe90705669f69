#pragma once
// The records of the MetaTrader 5 terminal's interface, typed. Field names are the MQL5 ones;
// dates are epoch seconds (and milliseconds where the terminal gives them). Every reader takes a
// JSON answer from the bridge: a missing field, a null or a wrong type gives the default, and
// the names of such fields are added to `problems` for the caller's log.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::mt5 {

// last_error() of the terminal's package: (1, "Success") after a call that worked.
struct LastError {
    int code = 1;
    std::string message = "Success";
};

struct AccountInfo {
    long long login = 0;
    int trade_mode = 0;  // 0 demo, 1 contest, 2 real
    long long leverage = 0;
    int margin_mode = 0;  // 0 retail netting, 1 exchange, 2 retail hedging
    bool trade_allowed = false;
    bool trade_expert = false;
    double balance = 0.0;
    double credit = 0.0;
    double profit = 0.0;
    double equity = 0.0;
    double margin = 0.0;
    double margin_free = 0.0;
    double margin_level = 0.0;
    std::string name;
    std::string server;
    std::string currency;
    std::string company;
};

struct SymbolInfo {
    std::string name;
    std::string description;
    std::string path;
    bool select = false;
    bool visible = false;
    long long time = 0;
    int digits = 0;
    long long spread = 0;
    int trade_mode = 0;     // 0 disabled, 1 long only, 2 short only, 3 close only, 4 full
    int trade_exemode = 0;  // 0 request, 1 instant, 2 market, 3 exchange
    int filling_mode = 0;   // flags: 1 FOK, 2 IOC, 4 BOC
    int trade_stops_level = 0;
    double bid = 0.0;
    double ask = 0.0;
    double point = 0.0;
    double trade_contract_size = 0.0;
    double volume_min = 0.0;
    double volume_max = 0.0;
    double volume_step = 0.0;
    std::string currency_base;
    std::string currency_profit;
    std::string currency_margin;
};

struct Tick {
    long long time = 0;
    double bid = 0.0;
    double ask = 0.0;
    double last = 0.0;
    long long volume = 0;
    long long time_msc = 0;
    int flags = 0;
};

struct Position {
    long long ticket = 0;
    long long time = 0;
    long long time_msc = 0;
    int type = 0;  // 0 buy, 1 sell
    long long magic = 0;
    long long identifier = 0;
    double volume = 0.0;
    double price_open = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    double price_current = 0.0;
    double swap = 0.0;
    double profit = 0.0;
    std::string symbol;
    std::string comment;
};

// A pending order (orders_get) or one of the history (history_orders_get).
struct Order {
    long long ticket = 0;
    long long time_setup = 0;
    long long time_done = 0;
    int type = 0;
    int type_time = 0;
    int type_filling = 0;
    int state = 0;
    long long magic = 0;
    long long position_id = 0;
    double volume_initial = 0.0;
    double volume_current = 0.0;
    double price_open = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    double price_current = 0.0;
    std::string symbol;
    std::string comment;
};

struct Deal {
    long long ticket = 0;
    long long order = 0;
    long long time = 0;
    long long time_msc = 0;
    int type = 0;   // 0 buy, 1 sell, 2 balance, ...
    int entry = 0;  // 0 in, 1 out, 2 in/out, 3 out by
    long long magic = 0;
    long long position_id = 0;
    double volume = 0.0;
    double price = 0.0;
    double commission = 0.0;
    double swap = 0.0;
    double profit = 0.0;
    double fee = 0.0;
    std::string symbol;
    std::string comment;
};

struct Rate {
    long long time = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    long long tick_volume = 0;
    long long spread = 0;
    long long real_volume = 0;
};

// MqlTradeRequest. Only the fields that are set go to the terminal.
struct TradeRequest {
    int action = 0;
    long long magic = 0;
    long long order = 0;
    std::string symbol;
    double volume = 0.0;
    double price = 0.0;
    double stoplimit = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    long long deviation = 0;
    int type = 0;
    int type_filling = 0;
    int type_time = 0;
    long long expiration = 0;
    std::string comment;
    long long position = 0;
    long long position_by = 0;
};

struct OrderSendResult {
    int retcode = 0;
    long long deal = 0;
    long long order = 0;
    double volume = 0.0;
    double price = 0.0;
    double bid = 0.0;
    double ask = 0.0;
    std::string comment;
    long long request_id = 0;
    int retcode_external = 0;
};

struct OrderCheckResult {
    int retcode = 0;  // 0: the request would be accepted
    double balance = 0.0;
    double equity = 0.0;
    double profit = 0.0;
    double margin = 0.0;
    double margin_free = 0.0;
    double margin_level = 0.0;
    std::string comment;
};

inline constexpr int kRetcodeDone = 10009;

using Problems = std::vector<std::string>;

AccountInfo read_account_info(const nlohmann::json& j, Problems& problems);
SymbolInfo read_symbol_info(const nlohmann::json& j, Problems& problems);
Tick read_tick(const nlohmann::json& j, Problems& problems);
Position read_position(const nlohmann::json& j, Problems& problems);
Order read_order(const nlohmann::json& j, Problems& problems);
Deal read_deal(const nlohmann::json& j, Problems& problems);
Rate read_rate(const nlohmann::json& j, Problems& problems);
OrderSendResult read_order_send_result(const nlohmann::json& j, Problems& problems);
OrderCheckResult read_order_check_result(const nlohmann::json& j, Problems& problems);
// [code, "message"]; anything else gives {-1, "unreadable last_error"} and a problem.
LastError read_last_error(const nlohmann::json& j, Problems& problems);

// The request as the bridge sends it: every numeric field, and the texts that are not empty.
nlohmann::json to_json(const TradeRequest& r);

}  // namespace tandrel::mt5
