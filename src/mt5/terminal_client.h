#pragma once
// The client of the MetaTrader 5 terminal. The terminal's only interface for other programs is
// MetaQuotes' Python package, so the client runs tandrel-mt5-bridge (a Python child that imports
// it) and speaks one JSON line each way per call. Calls go one at a time, each with a time-out;
// a bridge that dies or does not answer is stopped and started again on the next call (with the
// last successful initialize replayed, so the new bridge is attached as the old one was). Every
// answer becomes a typed record; outside input that does not read takes defaults and is logged.
//
// Thread-safe: callers on any thread are served one after another (the lock covers one exchange
// with the bridge and nothing else).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mt5/bridge_process.h"
#include "mt5/call_result.h"
#include "mt5/terminal_records.h"

namespace tandrel::mt5 {

struct TerminalClientSettings {
    // Interpreter command, arguments allowed ("py -3"); empty: "py -3" then "python" on
    // Windows, "python3" elsewhere.
    std::string python;
    // The bridge script; empty: tandrel-mt5-bridge.py beside the executable.
    std::string bridge_script;
    // Added to the bridge's environment (PYTHONPATH, ...).
    std::map<std::string, std::string> environment;
    std::chrono::milliseconds call_timeout{5000};
    std::chrono::milliseconds start_timeout{15000};
    // Waited beyond initialize's own time-out before the call counts as unanswered.
    std::chrono::milliseconds initialize_margin{5000};
    std::size_t max_answer_length = 64u << 20;
};

struct InitializeArgs {
    std::string path;                 // empty: the package finds the terminal
    std::optional<long long> timeout; // milliseconds
    std::optional<long long> login;
    std::string password;
    std::string server;
};

struct TicketFilter {
    std::string symbol;
    std::string group;
    std::optional<long long> ticket;
};

// A time range (epoch seconds), or every record of one order ticket or one position.
struct HistoryQuery {
    long long date_from = 0;
    long long date_to = 0;
    std::optional<long long> ticket;
    std::optional<long long> position;
    std::string group;
};

// The bridge's process and the commands to start it; tests may give their own.
using BridgeFactory = std::function<std::unique_ptr<BridgeProcess>()>;

class TerminalClient {
public:
    explicit TerminalClient(TerminalClientSettings settings, BridgeFactory factory = make_bridge_process);
    ~TerminalClient();
    TerminalClient(const TerminalClient&) = delete;
    TerminalClient& operator=(const TerminalClient&) = delete;

    CallResult<bool> initialize(const InitializeArgs& args);
    CallResult<bool> shutdown();
    CallResult<LastError> last_error();
    CallResult<AccountInfo> account_info();
    CallResult<SymbolInfo> symbol_info(const std::string& symbol);
    CallResult<Tick> symbol_info_tick(const std::string& symbol);
    CallResult<bool> symbol_select(const std::string& symbol, bool enable = true);
    CallResult<std::vector<SymbolInfo>> symbols_get(const std::string& group = "");
    CallResult<std::vector<Position>> positions_get(const TicketFilter& filter = {});
    CallResult<std::vector<Order>> orders_get(const TicketFilter& filter = {});
    CallResult<std::vector<Deal>> history_deals_get(const HistoryQuery& query);
    CallResult<std::vector<Order>> history_orders_get(const HistoryQuery& query);
    CallResult<std::vector<Rate>> copy_rates_from_pos(const std::string& symbol, int timeframe, long long start_pos,
                                                      long long count);
    CallResult<OrderCheckResult> order_check(const TradeRequest& request);
    // Never retried here: a request whose fate is unknown must not be sent twice.
    OrderSendOutcome order_send(const TradeRequest& request);

    // The running bridge's process id (0 when none) and how often a bridge was started.
    int bridge_pid();
    int bridge_starts();
    // Stops the bridge (it starts again on the next call).
    void stop_bridge();

private:
    struct Raw {
        CallFailure failure = CallFailure::none;
        nlohmann::json result;
        LastError last_error;
        std::string detail;
        bool written = true;  // false: the request never reached the bridge
    };

    Raw call(const std::string& name, nlohmann::json args, std::chrono::milliseconds timeout);
    Raw exchange(const std::string& name, const nlohmann::json& args, std::chrono::milliseconds timeout);
    std::string ensure_bridge();
    std::string start_bridge();
    void drop_bridge(std::chrono::milliseconds grace);

    template <class T, class Read>
    CallResult<T> one(const char* name, nlohmann::json args, Read read);
    template <class T, class Read>
    CallResult<std::vector<T>> many(const char* name, nlohmann::json args, Read read);

    TerminalClientSettings settings_;
    BridgeFactory factory_;
    std::mutex mutex_;
    std::unique_ptr<BridgeProcess> process_;
    long long next_id_ = 0;
    int starts_ = 0;
    std::optional<nlohmann::json> attached_with_;  // arguments of the last initialize that worked
    std::optional<long long> attached_timeout_;
};

}  // namespace tandrel::mt5
