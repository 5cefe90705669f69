// The transport's I/O: pacing and writing outgoing messages, waiting on the socket, reading
// and decoding frames into the session state, and pumping.
#include <algorithm>
#include <chrono>

#include "platform/poll_compat.h"

#include <asio.hpp>
#include <fmt/format.h>

#include "platform/log.h"
#include "tws/transport_io.h"
#include "tws/tws_log.h"

namespace tandrel::tws {

namespace {

using platform::Duration;
using platform::SteadyTime;
using namespace std::chrono_literals;


}  // namespace

// ---- I/O

int Transport::wait_socket(Duration wait, bool for_write) {
    if (!socket_open_ || !io_->socket) return 0;
    pollfd p{io_->socket->native_handle(), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const auto ns = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(&p, 1, &ts, nullptr) <= 0) return 0;
    return p.revents;
}

bool Transport::read_available() {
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
        if (wait_satisfied()) return got;         // the rest is read after the waiting call
    }
    return got;
}

void Transport::write_available() {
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

void Transport::run_io(Duration wait) {
    flush_outbound();
    // Frames held back from an earlier read come before anything new. When they answer the
    // wait, the caller has its answer first; else what is waiting is read without blocking.
    if (take_held_frames()) {
        if (wait_satisfied()) return;
        wait = Duration::zero();
    }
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

bool Transport::wait_io(const std::function<bool()>& done, SteadyTime deadline,
                         const std::stop_token& stop) {
    auto& clock = platform::clock();
    // done() is asked after every frame: the frames read with the one it waits for but behind
    // it stay in the decoder for the next read, decoded once the caller has its answer.
    const std::function<bool()>* outer = waiting_for_;
    waiting_for_ = &done;
    struct Restore {
        Transport& t;
        const std::function<bool()>* outer;
        ~Restore() { t.waiting_for_ = outer; }
    } restore{*this, outer};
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

void Transport::on_bytes(const char* data, std::size_t size) {
    stats_.bytes_received += size;
    const bool sound = decoder_.feed_frames(data, size, [this](std::string_view payload) {
        on_frame(payload);
        return socket_open_ && !wait_satisfied();
    });
    if (!sound && socket_open_) {
        const std::string why = fmt::format("corrupt stream: frame length {} above the {}-byte limit",
                                            decoder_.bad_length_value(), kMaxFrameSize);
        logger()->error("[TWS] {}; dropping the connection", why);
        close_socket(why);
    }
}

bool Transport::take_held_frames() {
    if (decoder_.buffered() == 0 || !socket_open_) return false;
    bool took = false;
    std::string_view payload;
    while (socket_open_ && !wait_satisfied() && decoder_.next(payload) == FrameDecoder::Status::frame) {
        on_frame(payload);
        took = true;
    }
    return took;
}

void Transport::on_server_hello(std::string_view payload) {
    FieldReader r(payload);
    try {
        hello_version_ = r.next_int();
        connection_time_ = r.at_end() ? std::string() : r.next_string_copy();
        hello_received_ = true;
    } catch (const DecodeError& e) {
        close_socket(fmt::format("unreadable handshake answer: {}", e.what()));
    }
}

void Transport::notify_order_observer() {
    if (!order_observer_) return;
    try {
        order_observer_(state_);
    } catch (const std::exception& e) {
        logger()->error("[TWS] order observer failed: {}", e.what());
    }
}

void Transport::on_frame(std::string_view payload) {
    ++stats_.frames_received;
    if (!hello_received_) {
        on_server_hello(payload);
        return;
    }
    // What a frame decodes to goes straight to the session state: the frame-bound records while
    // their frame lives, the messages moved in.
    class ToSession final : public msg::FrameSink {
    public:
        explicit ToSession(Transport& transport) : t_(transport) {}
        void message(msg::Message&& m) override { t_.on_message(std::move(m)); }
        void tick(const msg::TickPrice& tick) override { t_.state_.apply(tick); }
        void tick(const msg::TickSize& tick) override { t_.state_.apply(tick); }
        void tick(const msg::TickGeneric& tick) override { t_.state_.apply(tick); }
        void account_line(const msg::AccountLineView& line) override { t_.state_.apply(line); }
        void tick_string(const msg::TickStringView& tick) override { t_.state_.apply(tick); }
        void order_status(const msg::OrderStatusView& status) override {
            t_.state_.apply(status);
            t_.notify_order_observer();
        }
        void execution(const msg::ExecutionView& execution) override {
            t_.state_.apply(execution);
            t_.notify_order_observer();
        }
        void commission_report(const msg::CommissionReportView& report) override {
            t_.state_.apply(report);
            t_.notify_order_observer();
        }

    private:
        Transport& t_;
    };
    ToSession sink(*this);
    try {
        msg::decode_frame(payload, features_, sink);
    } catch (const DecodeError& e) {
        ++stats_.decode_errors;
        FieldReader r(payload);
        std::string id = "?";
        try {
            id = std::string(r.next_string());
        } catch (const DecodeError&) {
        }
        logger()->warn("[TWS] skipped an unreadable message (id {}): {}", id, e.what());
    }
}

void Transport::on_message(msg::Message&& m) {
    if (const auto* unknown = std::get_if<msg::Unknown>(&m)) {
        ++stats_.unknown_messages;
        logger()->debug("[TWS] skipped a message of unknown id {}", unknown->id);
        return;
    }
    const auto* error = msg::get_if<msg::Error>(m);
    if (error) log_error_message(*error);
    const bool data_lost = error && error->code == kIbLinkRestoredDataLostCode;
    const bool about_an_order = (error && error->id > 0) || std::holds_alternative<msg::Boxed<msg::OpenOrder>>(m);
    state_.apply(std::move(m));
    if (data_lost) resubscribe_after_data_loss();
    if (about_an_order) notify_order_observer();
}

void Transport::send_raw(std::string bytes) {
    out_buffer_ += bytes;
    write_available();
}

void Transport::send(std::string payload) {
    ++stats_.messages_sent;
    // Nothing held back and room in the pacer's window: framed straight into the outgoing bytes.
    if (socket_open_ && pending_.empty() && pacer_.try_admit(platform::clock().now_steady())) {
        append_frame(out_buffer_, payload);
        write_available();
        return;
    }
    pending_.push_back(encode_frame(payload));
    flush_outbound();
}

void Transport::flush_outbound() {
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

void Transport::pump(Duration d) {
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

bool Transport::pump_until(const std::function<bool()>& done, Duration timeout) {
    DriverGuard guard(*this);
    const SteadyTime deadline = platform::clock().now_steady() + timeout;
    return wait_io([&] { return done() || !socket_open_; }, deadline) && done();
}

}  // namespace tandrel::tws
