#pragma once
// One TWS API connection: a TCP socket to TWS or IB Gateway, the handshake, and the state TWS
// streams to it (SessionState).
//
// Threads: a connection is driven by one thread at a time. connect, pump, pump_until, every
// request and disconnect must come from that thread; calling them from a second thread while
// the first is inside one of them throws std::logic_error. The state accessors must not be used
// from other threads either; give each thread its own connection.
//
// Time: every deadline (connect time-out, pump durations, pacing) is read from
// platform::clock(); waiting for the socket itself is real I/O in short bounded slices.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tws/messages.h"
#include "tws/pacer.h"
#include "tws/requests.h"
#include "tws/session_state.h"
#include "tws/versions.h"
#include "tws/wire.h"

namespace tandrel::tws {

// connect() failed: refused, timed out, handshake unanswered, version too old, client id in use.
class ConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// connect() gave up because its stop token was requested (the client is shutting down).
class ConnectInterrupted : public ConnectError {
public:
    using ConnectError::ConnectError;
};

// A request was made on a connection that is not connected.
class NotConnectedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Outcome of a request that waits for its answer.
template <typename T>
struct RequestResult {
    std::vector<T> items;
    std::optional<msg::Error> error;  // TWS's error for the request
    std::string failure;              // "timed out after ...", "connection lost", ...
    bool ok() const { return failure.empty() && !error.has_value(); }
};

// The tags of an account summary, all of them.
inline constexpr const char* kAllAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousDayEquityWithLoanValue,GrossPositionValue,RegTEquity,"
    "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
    "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
    "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
    "Leverage,$LEDGER:ALL";

struct ConnectionStats {
    std::uint64_t frames_received = 0;
    std::uint64_t messages_sent = 0;
    std::uint64_t decode_errors = 0;
    std::uint64_t unknown_messages = 0;
    std::uint64_t bytes_received = 0;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the socket, runs the handshake and startApi, waits for the managed accounts and
    // the next valid order id, then asks for positions, open orders, account updates of the
    // account (the first managed one when empty) and the day's executions and waits for their
    // ends. All of it within `timeout`; an unfinished initial sync is logged, not fatal.
    // Throws ConnectError with a clear text on any failure. A request of `stop` ends the
    // attempt within a few milliseconds with ConnectInterrupted, the socket closed.
    void connect(const std::string& host, int port, int client_id, platform::Duration timeout,
                 const std::string& account = "", std::stop_token stop = {});
    void disconnect();
    // False once disconnect() ran or the socket dropped (end of stream, error, corrupt frame).
    bool is_connected() const { return connected_; }
    // Why the connection ended ("" while connected or never connected).
    const std::string& close_reason() const { return close_reason_; }

    int server_version() const { return features_.version(); }
    const ServerFeatures& features() const { return features_; }
    const std::string& connection_time() const { return connection_time_; }
    int client_id() const { return client_id_; }
    // The account whose updates (portfolio, account values) this connection subscribed to.
    const std::string& account() const { return account_; }
    const SessionState& state() const { return state_; }
    const ConnectionStats& stats() const { return stats_; }
    bool initial_sync_complete() const { return sync_complete_; }
    // Messages held back by the pacer, not yet handed to the socket.
    std::size_t queued_messages() const { return pending_.size(); }

    // Processes incoming messages on this thread for d (the whole of d, also when idle).
    void pump(platform::Duration d);
    // Processes incoming messages until done() holds or timeout passes; returns done().
    // Returns at once when the connection is down.
    bool pump_until(const std::function<bool()>& done, platform::Duration timeout);

    // ---- ids: orders and requests share one sequence, starting at TWS's next valid id.
    std::int64_t next_order_id();
    int next_request_id();

    // ---- requests that do not wait
    void req_ids();
    void req_current_time();
    void req_managed_accounts();
    void req_positions();
    void req_account_updates(bool subscribe, const std::string& account);
    int req_account_summary(const std::string& group = "All",
                            const std::string& tags = kAllAccountSummaryTags);
    void cancel_account_summary(int req_id);
    int req_contract_details(const Contract& contract);
    // Sends the order (an orderId of 0 takes the next id) and records it as a trade of the
    // session. Throws std::invalid_argument for orders the encoder does not support.
    const Trade& place_order(const Contract& contract, Order order);
    void cancel_order(std::int64_t order_id);
    void req_global_cancel();
    void req_open_orders();
    void req_all_open_orders();
    void req_auto_open_orders(bool auto_bind);
    int req_executions(const request::ExecutionFilter& filter = {});
    void req_market_data_type(int market_data_type);
    int req_mkt_data(const Contract& contract, const std::string& generic_tick_list = "",
                     bool snapshot = false, bool regulatory_snapshot = false);
    void cancel_mkt_data(int req_id);
    int req_historical_data(const Contract& contract, const request::HistoricalDataRequest& r);
    void cancel_historical_data(int req_id);

    // ---- requests that wait for their answer (pumping this connection meanwhile)
    std::optional<std::int64_t> request_current_time(platform::Duration timeout);
    RequestResult<ContractDetails> request_contract_details(const Contract& contract,
                                                            platform::Duration timeout);
    RequestResult<Bar> request_historical_data(const Contract& contract,
                                               const request::HistoricalDataRequest& r,
                                               platform::Duration timeout);
    // The account summary rows; the first call subscribes and waits for the end marker, later
    // calls return the rows as TWS keeps them up to date.
    RequestResult<AccountSummaryRow> request_account_summary(platform::Duration timeout);
    // A one-shot market data snapshot of the contract.
    RequestResult<Ticker> request_market_data_snapshot(const Contract& contract,
                                                       platform::Duration timeout);
    bool request_positions(platform::Duration timeout);
    bool request_open_orders(platform::Duration timeout);
    bool request_all_open_orders(platform::Duration timeout);

    // ---- state, as the adapter reads it
    std::vector<Position> positions() const { return state_.positions(); }
    std::vector<PortfolioItem> portfolio() const { return state_.portfolio(); }
    std::vector<AccountValue> account_values() const { return state_.account_values(); }
    std::vector<AccountSummaryRow> account_summary() const { return state_.account_summary(); }
    const std::vector<std::string>& managed_accounts() const { return state_.managed_accounts(); }
    const std::deque<Trade>& trades() const { return state_.trades(); }
    std::vector<const Trade*> open_trades() const { return state_.open_trades(); }
    const Trade* trade(std::int64_t order_id) const { return state_.find_trade(client_id_, order_id); }
    const Ticker* ticker(int req_id) const { return state_.ticker(req_id); }

private:
    class DriverGuard;
    struct Io;

    void reset_for_connect();
    void fail_connect(const std::string& why);
    void send(std::string payload);
    void send_raw(std::string bytes);
    void flush_outbound();
    bool read_available();  // true when bytes (or the end of the stream) arrived
    void write_available();
    // Waits at most `wait` for the socket to be readable (or writable); returns poll's revents.
    int wait_socket(platform::Duration wait, bool for_write);
    void on_bytes(const char* data, std::size_t size);
    void on_frame(std::string_view payload);
    void on_server_hello(std::string_view payload);
    void log_error_message(const msg::Error& e);
    void resubscribe_after_data_loss();
    void close_socket(const std::string& reason);
    // Sends what the pacer admits, waits at most `wait` for the socket, reads what arrived.
    void run_io(platform::Duration wait);
    void require_connected(const char* what) const;
    // Runs I/O until done() holds (true), the deadline passes or stop is requested (false).
    bool wait_io(const std::function<bool()>& done, platform::SteadyTime deadline,
                 const std::stop_token& stop = {});

    std::unique_ptr<Io> io_;
    std::atomic<std::thread::id> driver_{};
    int driver_depth_ = 0;

    bool socket_open_ = false;
    bool connected_ = false;
    bool hello_received_ = false;
    bool sync_complete_ = false;
    std::string close_reason_;
    std::string connection_time_;
    std::string account_;
    int client_id_ = 0;
    int hello_version_ = 0;
    ServerFeatures features_{kMaxServerVersion};
    std::int64_t next_id_ = 0;
    std::optional<int> account_summary_req_;

    FrameDecoder decoder_;
    SessionState state_;
    OutboundPacer pacer_;
    std::deque<std::string> pending_;  // framed messages waiting for the pacer
    std::string out_buffer_;           // admitted bytes not yet taken by the socket
    std::size_t out_offset_ = 0;       // bytes of out_buffer_ already sent
    std::vector<char> read_buffer_;
    ConnectionStats stats_;
};

}  // namespace tandrel::tws
