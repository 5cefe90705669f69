// The transport's connection sequence: the TCP connect, the API handshake, startApi and the
// initial sync; disconnect and the closing of the socket; the id sequence.
#include "tws/transport.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/poll_compat.h"

#include <asio.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log.h"
#include "tws/requests.h"
#include "tws/seconds_text.h"
#include "tws/transport_io.h"
#include "tws/tws_log.h"

namespace tandrel::tws {

namespace {

using platform::Duration;
using platform::SteadyTime;
using namespace std::chrono_literals;


}  // namespace

Transport::Transport() : io_(std::make_unique<Io>()), read_buffer_(64 * 1024) {}

Transport::~Transport() { close_socket("connection object destroyed"); }

// ---- connect / disconnect

void Transport::reset_for_connect() {
    io_->socket.reset();
    socket_open_ = false;
    connected_ = false;
    hello_received_ = false;
    sync_complete_ = false;
    close_reason_.clear();
    connection_time_.clear();
    account_.clear();
    hello_version_ = 0;
    features_ = ServerFeatures(kMaxServerVersion);
    next_id_ = 0;
    decoder_ = FrameDecoder();
    state_ = SessionState();
    pending_.clear();
    out_buffer_.clear();
    out_offset_ = 0;
    stats_ = {};
}

void Transport::fail_connect(const std::string& why) {
    close_socket(why);
    logger()->warn("[TWS] connect failed: {}", why);
    throw ConnectError(why);
}

void Transport::connect(const std::string& host, int port, int client_id, Duration timeout,
                         const std::string& account, std::stop_token stop) {
    DriverGuard guard(*this);
    if (socket_open_) throw ConnectError("already connected; disconnect first");
    reset_for_connect();
    client_id_ = client_id;
    state_.set_client_id(client_id);
    auto& clock = platform::clock();
    const SteadyTime deadline = clock.now_steady() + timeout;
    const std::string where = fmt::format("{}:{}", host, port);
    const auto stop_if_requested = [&] {
        if (!stop.stop_requested()) return;
        const std::string why = fmt::format("connecting to {} interrupted: the client is shutting down", where);
        close_socket(why);
        logger()->info("[TWS] {}", why);
        throw ConnectInterrupted(why);
    };
    stop_if_requested();

    if (port <= 0 || port > 65535) throw ConnectError(fmt::format("invalid port {}", port));
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        asio::ip::tcp::resolver resolver(io_->context);
        auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec || results.empty()) {
            throw ConnectError(fmt::format("cannot resolve {}: {}", host, ec.message()));
        }
        address = results.begin()->endpoint().address();
    }

    // TCP connection, non-blocking so the time-out is ours
    const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    io_->socket.emplace(io_->context);
    io_->socket->open(endpoint.protocol(), ec);
    if (ec) throw ConnectError(fmt::format("cannot open a socket: {}", ec.message()));
    io_->socket->non_blocking(true, ec);
    socket_open_ = true;
    io_->socket->connect(endpoint, ec);
    if (ec == asio::error::would_block || ec == asio::error::in_progress) {
        bool writable = false;
        while (!writable) {
            stop_if_requested();
            const SteadyTime now = clock.now_steady();
            if (now >= deadline) {
                fail_connect(fmt::format("connecting to {} timed out after {}", where, seconds_text(timeout)));
            }
            writable = wait_socket(std::min<Duration>(deadline - now, kIoSlice), true) & POLLOUT;
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(io_->socket->native_handle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        ec = asio::error_code(error, asio::system_category());
    }
    if (ec) fail_connect(fmt::format("cannot connect to {}: {}", where, ec.message()));
    io_->socket->set_option(asio::ip::tcp::no_delay(true), ec);

    // Handshake: "API\0" and our version range; the server answers its version and time.
    send_raw(request::handshake());
    const bool hello = wait_io([&] { return hello_received_ || !socket_open_; }, deadline, stop);
    stop_if_requested();
    if (!hello) {
        fail_connect(fmt::format("no answer to the API handshake from {} within {}", where,
                                 seconds_text(timeout)));
    }
    if (!hello_received_) {
        fail_connect(fmt::format("{} closed the connection during the API handshake ({})", where,
                                 close_reason_));
    }
    if (hello_version_ < kMinServerVersion) {
        fail_connect(fmt::format(
            "TWS at {} speaks API server version {}, older than {}, the oldest this client "
            "supports; update TWS or IB Gateway",
            where, hello_version_, kMinServerVersion));
    }
    if (hello_version_ > kMaxServerVersion) {
        fail_connect(fmt::format("TWS at {} chose API server version {}, above the {} asked for",
                                 where, hello_version_, kMaxServerVersion));
    }
    features_ = ServerFeatures(hello_version_);

    // startApi; TWS answers with the managed accounts and the next valid order id.
    send(request::start_api(client_id));
    const bool started = wait_io(
        [&] {
            return (state_.next_valid_id().has_value() && state_.has_managed_accounts()) ||
                   state_.fatal_connect_error().has_value() || !socket_open_;
        },
        deadline, stop);
    stop_if_requested();
    if (auto fatal = state_.fatal_connect_error()) {
        if (fatal->code == 326) {
            fail_connect(fmt::format("client id {} is already in use at {} (TWS error 326: {})",
                                     client_id, where, fatal->message));
        }
        fail_connect(fmt::format("TWS at {} refused the connection (error {}: {})", where,
                                 fatal->code, fatal->message));
    }
    if (!socket_open_) {
        fail_connect(fmt::format("{} closed the connection after startApi ({})", where, close_reason_));
    }
    if (!started) {
        fail_connect(fmt::format(
            "TWS at {} did not send the managed accounts and next order id within {}", where,
            seconds_text(timeout)));
    }
    connected_ = true;
    next_id_ = *state_.next_valid_id();
    logger()->info("[TWS] connected to {} (server version {}, client id {}, accounts {})", where,
                   hello_version_, client_id, fmt::join(state_.managed_accounts(), ","));

    // The state TWS streams at connect.
    account_ = account;
    if (account_.empty() && !state_.managed_accounts().empty()) {
        account_ = state_.managed_accounts().front();
    }
    const auto position_ends = state_.positions_end_count();
    const auto order_ends = state_.open_orders_end_count();
    send(request::req_positions());
    send(request::req_open_orders());
    if (client_id == 0) send(request::req_auto_open_orders(true));
    if (!account_.empty()) send(request::req_account_updates(true, account_));
    const int executions_req = next_request_id();
    state_.begin_executions(executions_req);
    send(request::req_executions(executions_req));
    sync_complete_ = wait_io(
        [&] {
            return state_.positions_end_count() > position_ends &&
                   state_.open_orders_end_count() > order_ends &&
                   (account_.empty() || state_.account_download_end(account_)) &&
                   state_.executions_end(executions_req);
        },
        deadline, stop);
    stop_if_requested();
    if (!connected_) {
        throw ConnectError(fmt::format("{} dropped the connection during the initial sync ({})",
                                       where, close_reason_));
    }
    if (!sync_complete_) {
        logger()->error(
            "[TWS] initial sync with {} incomplete after {}: positions {}, open orders {}, "
            "account updates {}, executions {}",
            where, seconds_text(timeout), state_.positions_end_count() > position_ends ? "ok" : "missing",
            state_.open_orders_end_count() > order_ends ? "ok" : "missing",
            account_.empty() || state_.account_download_end(account_) ? "ok" : "missing",
            state_.executions_end(executions_req) ? "ok" : "missing");
    }
    // The open orders and the day's executions are all in: orders that ended while this client
    // was away are known now.
    if (sync_complete_) notify_order_observer();
}

void Transport::disconnect() {
    DriverGuard guard(*this);
    if (!socket_open_) return;
    close_socket("disconnected by the client");
    logger()->info("[TWS] disconnected (client id {})", client_id_);
}

void Transport::close_socket(const std::string& reason) {
    if (!socket_open_) return;
    socket_open_ = false;
    connected_ = false;
    close_reason_ = reason;
    if (decoder_.mid_frame() && reason.find("mid-frame") == std::string::npos &&
        reason.find("client") == std::string::npos) {
        close_reason_ += " (in the middle of a message)";
    }
    if (io_->socket) {
        asio::error_code ignored;
        io_->socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        io_->socket->close(ignored);
    }
}

// ---- ids

void Transport::throw_not_connected(const char* what) const {
    throw NotConnectedError(fmt::format("{}: not connected to TWS{}", what,
                                        close_reason_.empty() ? "" : " (" + close_reason_ + ")"));
}

std::int64_t Transport::next_order_id() {
    require_connected("next order id");
    return next_id_++;
}

int Transport::next_request_id() {
    if (next_id_ >= std::numeric_limits<int>::max()) {
        throw std::runtime_error("request ids exhausted");
    }
    return static_cast<int>(next_id_++);
}

}  // namespace tandrel::tws
