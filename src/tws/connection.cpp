#include "tws/connection.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <poll.h>

#include <asio.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log.h"

namespace tandrel::tws {

namespace {

using platform::Duration;
using platform::SteadyTime;
using namespace std::chrono_literals;

// Longest single real wait for socket activity; deadlines are re-read from the clock after it.
constexpr Duration kIoSlice = 10ms;

std::shared_ptr<spdlog::logger> logger() { return platform::get_logger("tws"); }

std::string seconds_text(Duration d) {
    return fmt::format("{:g}s", std::chrono::duration<double>(d).count());
}

}  // namespace

struct Connection::Io {
    asio::io_context context;
    std::optional<asio::ip::tcp::socket> socket;
};

// Marks the calling thread as the connection's driver for the duration of a call.
class Connection::DriverGuard {
public:
    explicit DriverGuard(Connection& c) : c_(c) {
        const auto me = std::this_thread::get_id();
        std::thread::id expected{};
        if (!c_.driver_.compare_exchange_strong(expected, me) && expected != me) {
            throw std::logic_error("tws::Connection is driven by another thread");
        }
        ++c_.driver_depth_;
    }
    ~DriverGuard() {
        if (--c_.driver_depth_ == 0) c_.driver_.store(std::thread::id{});
    }
    DriverGuard(const DriverGuard&) = delete;
    DriverGuard& operator=(const DriverGuard&) = delete;

private:
    Connection& c_;
};

Connection::Connection() : io_(std::make_unique<Io>()), read_buffer_(64 * 1024) {}

Connection::~Connection() { close_socket("connection object destroyed"); }

// ---- connect / disconnect

void Connection::reset_for_connect() {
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
    account_summary_req_.reset();
    decoder_ = FrameDecoder();
    state_ = SessionState();
    pending_.clear();
    out_buffer_.clear();
    out_offset_ = 0;
    stats_ = {};
}

void Connection::fail_connect(const std::string& why) {
    close_socket(why);
    logger()->warn("[TWS] connect failed: {}", why);
    throw ConnectError(why);
}

void Connection::connect(const std::string& host, int port, int client_id, Duration timeout,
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
        ::getsockopt(io_->socket->native_handle(), SOL_SOCKET, SO_ERROR, &error, &length);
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
}

void Connection::disconnect() {
    DriverGuard guard(*this);
    if (!socket_open_) return;
    close_socket("disconnected by the client");
    logger()->info("[TWS] disconnected (client id {})", client_id_);
}

void Connection::close_socket(const std::string& reason) {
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

// ---- I/O

int Connection::wait_socket(Duration wait, bool for_write) {
    if (!socket_open_ || !io_->socket) return 0;
    pollfd p{io_->socket->native_handle(), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const auto ns = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(&p, 1, &ts, nullptr) <= 0) return 0;
    return p.revents;
}

bool Connection::read_available() {
    bool got = false;
    while (socket_open_) {
        asio::error_code ec;
        const std::size_t n = io_->socket->read_some(asio::buffer(read_buffer_), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return got;
        if (ec) {
            close_socket(ec == asio::error::eof ? "connection closed by TWS" : "socket error: " + ec.message());
            logger()->warn("[TWS] {}", close_reason_);
            return true;
        }
        got = true;
        on_bytes(read_buffer_.data(), n);
        if (n < read_buffer_.size()) return got;  // drained; spare the call that would say so
    }
    return got;
}

void Connection::write_available() {
    while (socket_open_ && out_offset_ < out_buffer_.size()) {
        asio::error_code ec;
        const std::size_t n = io_->socket->write_some(
            asio::buffer(out_buffer_.data() + out_offset_, out_buffer_.size() - out_offset_), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec) {
            close_socket("socket error while sending: " + ec.message());
            logger()->warn("[TWS] {}", close_reason_);
            return;
        }
        out_offset_ += n;
    }
    if (out_offset_ == out_buffer_.size()) {
        out_buffer_.clear();
        out_offset_ = 0;
    }
}

void Connection::run_io(Duration wait) {
    flush_outbound();
    if (wait > Duration::zero() && socket_open_) {
        // Poll returns at once when bytes are waiting, so no read is tried before it.
        if (out_offset_ < out_buffer_.size()) {
            pollfd p{io_->socket->native_handle(), static_cast<short>(POLLIN | POLLOUT), 0};
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            ::ppoll(&p, 1, &ts, nullptr);
            flush_outbound();
        } else {
            wait_socket(wait, false);
        }
    }
    read_available();
}

bool Connection::wait_io(const std::function<bool()>& done, SteadyTime deadline,
                         const std::stop_token& stop) {
    auto& clock = platform::clock();
    run_io(Duration::zero());
    while (true) {
        if (done()) return true;
        if (stop.stop_requested()) return false;
        const SteadyTime now = clock.now_steady();
        if (now >= deadline) return false;
        Duration wait = std::min<Duration>(deadline - now, kIoSlice);
        if (!pending_.empty()) {
            wait = std::min(wait, std::max<Duration>(pacer_.wait_time(now), Duration(1ms)));
        }
        run_io(wait);
    }
}

void Connection::on_bytes(const char* data, std::size_t size) {
    stats_.bytes_received += size;
    decoder_.feed(data, size);
    std::string_view payload;
    while (socket_open_) {
        const auto status = decoder_.next(payload);
        if (status == FrameDecoder::Status::need_more) return;
        if (status == FrameDecoder::Status::bad_length) {
            const std::string why = fmt::format(
                "corrupt stream: frame length {} above the {}-byte limit", decoder_.bad_length_value(),
                kMaxFrameSize);
            logger()->error("[TWS] {}; dropping the connection", why);
            close_socket(why);
            return;
        }
        on_frame(payload);
    }
}

void Connection::on_server_hello(std::string_view payload) {
    FieldReader r(payload);
    try {
        hello_version_ = r.next_int();
        connection_time_ = r.at_end() ? std::string() : r.next_string_copy();
        hello_received_ = true;
    } catch (const DecodeError& e) {
        close_socket(fmt::format("unreadable handshake answer: {}", e.what()));
    }
}

void Connection::on_frame(std::string_view payload) {
    ++stats_.frames_received;
    if (!hello_received_) {
        on_server_hello(payload);
        return;
    }
    msg::Message m;
    try {
        m = msg::decode_message(payload, features_);
    } catch (const DecodeError& e) {
        ++stats_.decode_errors;
        FieldReader r(payload);
        std::string id = "?";
        try {
            id = std::string(r.next_string());
        } catch (const DecodeError&) {
        }
        logger()->warn("[TWS] skipped an unreadable message (id {}): {}", id, e.what());
        return;
    }
    if (const auto* unknown = std::get_if<msg::Unknown>(&m)) {
        ++stats_.unknown_messages;
        logger()->debug("[TWS] skipped a message of unknown id {}", unknown->id);
        return;
    }
    const auto* error = std::get_if<msg::Error>(&m);
    if (error) log_error_message(*error);
    const bool data_lost = error && error->code == kIbLinkRestoredDataLostCode;
    state_.apply(std::move(m));
    if (data_lost) resubscribe_after_data_loss();
}

void Connection::send_raw(std::string bytes) {
    out_buffer_ += bytes;
    write_available();
}

void Connection::send(std::string payload) {
    pending_.push_back(encode_frame(payload));
    ++stats_.messages_sent;
    flush_outbound();
}

void Connection::flush_outbound() {
    if (!socket_open_) {
        pending_.clear();
        return;
    }
    if (!pending_.empty()) {
        const SteadyTime now = platform::clock().now_steady();
        while (!pending_.empty() && pacer_.try_admit(now)) {
            out_buffer_ += pending_.front();
            pending_.pop_front();
        }
    }
    write_available();
}

// ---- pumping

void Connection::pump(Duration d) {
    DriverGuard guard(*this);
    auto& clock = platform::clock();
    const SteadyTime deadline = clock.now_steady() + d;
    run_io(Duration::zero());
    while (true) {
        const SteadyTime now = clock.now_steady();
        if (now >= deadline) return;
        if (!socket_open_) {
            clock.sleep_for(deadline - now);
            return;
        }
        Duration wait = std::min<Duration>(deadline - now, kIoSlice);
        if (!pending_.empty()) {
            wait = std::min(wait, std::max<Duration>(pacer_.wait_time(now), Duration(1ms)));
        }
        run_io(wait);
    }
}

bool Connection::pump_until(const std::function<bool()>& done, Duration timeout) {
    DriverGuard guard(*this);
    const SteadyTime deadline = platform::clock().now_steady() + timeout;
    return wait_io([&] { return done() || !socket_open_; }, deadline) && done();
}

// ---- ids

void Connection::require_connected(const char* what) const {
    if (!connected_) {
        throw NotConnectedError(fmt::format("{}: not connected to TWS{}", what,
                                            close_reason_.empty() ? "" : " (" + close_reason_ + ")"));
    }
}

std::int64_t Connection::next_order_id() {
    require_connected("next order id");
    return next_id_++;
}

int Connection::next_request_id() {
    if (next_id_ >= std::numeric_limits<int>::max()) {
        throw std::runtime_error("request ids exhausted");
    }
    return static_cast<int>(next_id_++);
}

// ---- requests that do not wait

void Connection::req_ids() {
    DriverGuard guard(*this);
    require_connected("reqIds");
    send(request::req_ids());
}

void Connection::req_current_time() {
    DriverGuard guard(*this);
    require_connected("reqCurrentTime");
    send(request::req_current_time());
}

void Connection::req_managed_accounts() {
    DriverGuard guard(*this);
    require_connected("reqManagedAccts");
    send(request::req_managed_accounts());
}

void Connection::req_positions() {
    DriverGuard guard(*this);
    require_connected("reqPositions");
    send(request::req_positions());
}

void Connection::req_account_updates(bool subscribe, const std::string& account) {
    DriverGuard guard(*this);
    require_connected("reqAccountUpdates");
    send(request::req_account_updates(subscribe, account));
}

int Connection::req_account_summary(const std::string& group, const std::string& tags) {
    DriverGuard guard(*this);
    require_connected("reqAccountSummary");
    const int id = next_request_id();
    state_.begin_account_summary(id);
    send(request::req_account_summary(id, group, tags));
    return id;
}

void Connection::cancel_account_summary(int req_id) {
    DriverGuard guard(*this);
    require_connected("cancelAccountSummary");
    send(request::cancel_account_summary(req_id));
    if (account_summary_req_ == req_id) account_summary_req_.reset();
}

int Connection::req_contract_details(const Contract& contract) {
    DriverGuard guard(*this);
    require_connected("reqContractDetails");
    const int id = next_request_id();
    state_.begin_contract_details(id);
    send(request::req_contract_details(features_, id, contract));
    return id;
}

const Trade& Connection::place_order(const Contract& contract, Order order) {
    DriverGuard guard(*this);
    require_connected("placeOrder");
    if (order.orderId == 0) order.orderId = next_order_id();
    std::string payload = request::place_order(features_, order.orderId, contract, order);
    send(std::move(payload));
    return state_.record_placed_order(client_id_, order.orderId, contract, order);
}

void Connection::cancel_order(std::int64_t order_id) {
    DriverGuard guard(*this);
    require_connected("cancelOrder");
    send(request::cancel_order(features_, order_id));
}

void Connection::req_global_cancel() {
    DriverGuard guard(*this);
    require_connected("reqGlobalCancel");
    send(request::req_global_cancel(features_));
}

void Connection::req_open_orders() {
    DriverGuard guard(*this);
    require_connected("reqOpenOrders");
    send(request::req_open_orders());
}

void Connection::req_all_open_orders() {
    DriverGuard guard(*this);
    require_connected("reqAllOpenOrders");
    send(request::req_all_open_orders());
}

void Connection::req_auto_open_orders(bool auto_bind) {
    DriverGuard guard(*this);
    require_connected("reqAutoOpenOrders");
    send(request::req_auto_open_orders(auto_bind));
}

int Connection::req_executions(const request::ExecutionFilter& filter) {
    DriverGuard guard(*this);
    require_connected("reqExecutions");
    const int id = next_request_id();
    state_.begin_executions(id);
    send(request::req_executions(id, filter));
    return id;
}

void Connection::req_market_data_type(int market_data_type) {
    DriverGuard guard(*this);
    require_connected("reqMarketDataType");
    send(request::req_market_data_type(market_data_type));
}

int Connection::req_mkt_data(const Contract& contract, const std::string& generic_tick_list,
                             bool snapshot, bool regulatory_snapshot) {
    DriverGuard guard(*this);
    require_connected("reqMktData");
    const int id = next_request_id();
    state_.begin_ticker(id, contract);
    send(request::req_mkt_data(id, contract, generic_tick_list, snapshot, regulatory_snapshot));
    return id;
}

void Connection::cancel_mkt_data(int req_id) {
    DriverGuard guard(*this);
    state_.end_ticker(req_id);
    require_connected("cancelMktData");
    send(request::cancel_mkt_data(req_id));
}

int Connection::req_historical_data(const Contract& contract,
                                    const request::HistoricalDataRequest& r) {
    DriverGuard guard(*this);
    require_connected("reqHistoricalData");
    const int id = next_request_id();
    state_.begin_history(id);
    send(request::req_historical_data(id, contract, r));
    return id;
}

void Connection::cancel_historical_data(int req_id) {
    DriverGuard guard(*this);
    state_.end_history(req_id);
    require_connected("cancelHistoricalData");
    send(request::cancel_historical_data(req_id));
}

// ---- requests that wait

namespace {
template <typename T>
void set_failure(RequestResult<T>& result, bool answered, bool connected, Duration timeout) {
    if (answered) return;
    result.failure = connected ? "timed out after " + seconds_text(timeout) : "connection lost";
}
}  // namespace

std::optional<std::int64_t> Connection::request_current_time(Duration timeout) {
    DriverGuard guard(*this);
    const auto before = state_.current_time_count();
    req_current_time();
    if (!pump_until([&] { return state_.current_time_count() > before; }, timeout)) {
        return std::nullopt;
    }
    return state_.current_time();
}

RequestResult<ContractDetails> Connection::request_contract_details(const Contract& contract,
                                                                    Duration timeout) {
    DriverGuard guard(*this);
    RequestResult<ContractDetails> result;
    const int id = req_contract_details(contract);
    const bool answered = pump_until(
        [&] {
            const auto* r = state_.contract_details(id);
            return r == nullptr || r->done;
        },
        timeout);
    if (const auto* r = state_.contract_details(id)) {
        result.items = r->items;
        result.error = r->error;
    }
    set_failure(result, answered, connected_, timeout);
    state_.end_contract_details(id);
    return result;
}

RequestResult<Bar> Connection::request_historical_data(const Contract& contract,
                                                       const request::HistoricalDataRequest& r,
                                                       Duration timeout) {
    DriverGuard guard(*this);
    RequestResult<Bar> result;
    const int id = req_historical_data(contract, r);
    const bool answered = pump_until(
        [&] {
            const auto* h = state_.history(id);
            return h == nullptr || h->done;
        },
        timeout);
    if (const auto* h = state_.history(id)) {
        result.items = h->bars;
        result.error = h->error;
    }
    set_failure(result, answered, connected_, timeout);
    if (!answered && connected_) {
        cancel_historical_data(id);
    } else {
        state_.end_history(id);
    }
    return result;
}

RequestResult<AccountSummaryRow> Connection::request_account_summary(Duration timeout) {
    DriverGuard guard(*this);
    RequestResult<AccountSummaryRow> result;
    bool answered = true;
    if (!account_summary_req_) {
        const int id = req_account_summary();
        account_summary_req_ = id;
        answered = pump_until([&] { return state_.account_summary_end(id); }, timeout);
        for (const auto& e : state_.errors_for(id)) {
            if (ends_request(e.code)) result.error = e;
        }
        if (!answered || result.error) account_summary_req_.reset();
    }
    result.items = state_.account_summary();
    set_failure(result, answered, connected_, timeout);
    return result;
}

RequestResult<Ticker> Connection::request_market_data_snapshot(const Contract& contract,
                                                               Duration timeout) {
    DriverGuard guard(*this);
    RequestResult<Ticker> result;
    const int id = req_mkt_data(contract, "", true, false);
    const bool answered = pump_until(
        [&] {
            const Ticker* t = state_.ticker(id);
            return t == nullptr || t->snapshotEnd || t->error.has_value();
        },
        timeout);
    if (const Ticker* t = state_.ticker(id)) {
        result.items.push_back(*t);
        result.error = t->error;
    }
    set_failure(result, answered, connected_, timeout);
    state_.end_ticker(id);
    return result;
}

bool Connection::request_positions(Duration timeout) {
    DriverGuard guard(*this);
    const auto before = state_.positions_end_count();
    req_positions();
    return pump_until([&] { return state_.positions_end_count() > before; }, timeout);
}

bool Connection::request_open_orders(Duration timeout) {
    DriverGuard guard(*this);
    const auto before = state_.open_orders_end_count();
    req_open_orders();
    return pump_until([&] { return state_.open_orders_end_count() > before; }, timeout);
}

bool Connection::request_all_open_orders(Duration timeout) {
    DriverGuard guard(*this);
    const auto before = state_.open_orders_end_count();
    req_all_open_orders();
    return pump_until([&] { return state_.open_orders_end_count() > before; }, timeout);
}

}  // namespace tandrel::tws
