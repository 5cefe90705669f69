#pragma once
// The transport of one TWS API connection: the TCP socket to TWS or IB Gateway, the handshake,
// startApi and the initial sync, the pacing of outgoing messages, the reading and decoding of
// incoming frames and the state TWS streams to the connection (SessionState). The requests
// are Connection's (tws/connection.h), which builds on this.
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
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tws/messages.h"
#include "tws/pacer.h"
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

struct ConnectionStats {
    std::uint64_t frames_received = 0;
    std::uint64_t messages_sent = 0;
    std::uint64_t decode_errors = 0;
    std::uint64_t unknown_messages = 0;
    std::uint64_t bytes_received = 0;
};

class Transport {
public:
    // Marks the calling thread as the connection's driver for as long as it lives. Every call
    // that drives the connection holds one; a helper that makes several calls holds one around
    // all of them so that no other thread gets in between.
    class DriverGuard {
    public:
        explicit DriverGuard(Transport& t) : t_(t) {
            const auto me = std::this_thread::get_id();
            std::thread::id expected{};
            if (!t_.driver_.compare_exchange_strong(expected, me) && expected != me) {
                throw std::logic_error("tws::Connection is driven by another thread");
            }
            ++t_.driver_depth_;
        }
        ~DriverGuard() {
            if (--t_.driver_depth_ == 0) t_.driver_.store(std::thread::id{});
        }
        DriverGuard(const DriverGuard&) = delete;
        DriverGuard& operator=(const DriverGuard&) = delete;

    private:
        Transport& t_;
    };

    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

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

    // Called on the driving thread after every message that concerns an order (openOrder,
    // orderStatus, execDetails, commissionReport, an error naming an id) has been applied, and
    // once more when a connect's initial sync is complete, with the state as it stands then. It
    // stays across connects; it must not drive the connection.
    using OrderObserver = std::function<void(const SessionState&)>;
    void set_order_observer(OrderObserver observer) { order_observer_ = std::move(observer); }

    // ---- ids: orders and requests share one sequence, starting at TWS's next valid id.
    std::int64_t next_order_id();
    int next_request_id();

protected:
    // The state the requests record their bookkeeping in.
    SessionState& session_state() { return state_; }
    // Frames the payload and queues it behind the pacer.
    void send(std::string payload);
    // Throws NotConnectedError naming the request when the connection is down.
    void require_connected(const char* what) const {
        if (!connected_) throw_not_connected(what);
    }

private:
    struct Io;

    [[noreturn]] void throw_not_connected(const char* what) const;
    void reset_for_connect();
    void fail_connect(const std::string& why);
    void send_raw(std::string bytes);
    void flush_outbound();
    bool read_available();  // true when bytes (or the end of the stream) arrived
    void write_available();
    // Waits at most `wait` for the socket to be readable (or writable); returns poll's revents.
    int wait_socket(platform::Duration wait, bool for_write);
    void on_bytes(const char* data, std::size_t size);
    // Decodes the complete frames an earlier read left in the decoder (a wait that ended
    // before them); true when there were any.
    bool take_held_frames();
    // After each frame: whether the wait in progress has what it waits for, so that the frames
    // behind it are decoded after the waiting call returns, not before.
    bool wait_satisfied() const { return waiting_for_ != nullptr && (*waiting_for_)(); }
    void on_frame(std::string_view payload);
    void on_message(msg::Message&& m);
    void notify_order_observer();
    void on_server_hello(std::string_view payload);
    void log_error_message(const msg::Error& e);
    void resubscribe_after_data_loss();
    void close_socket(const std::string& reason);
    // Sends what the pacer admits, waits at most `wait` for the socket, reads what arrived.
    void run_io(platform::Duration wait);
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

    FrameDecoder decoder_;
    SessionState state_;
    OutboundPacer pacer_;
    std::deque<std::string> pending_;  // framed messages waiting for the pacer
    std::string out_buffer_;           // admitted bytes not yet taken by the socket
    std::size_t out_offset_ = 0;       // bytes of out_buffer_ already sent
    std::vector<char> read_buffer_;
    ConnectionStats stats_;
    OrderObserver order_observer_;
    const std::function<bool()>* waiting_for_ = nullptr;  // the condition of the wait_io() running
};

}  // namespace tandrel::tws
