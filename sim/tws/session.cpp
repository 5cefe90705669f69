#include "session.h"

#include <iterator>

#include "handshake.h"
#include "history.h"
#include "messages.h"
#include "order_ticket.h"
#include "platform/log.h"
#include "protocol.h"

namespace tandrel::sim::tws {

namespace {

int message_id(const std::vector<std::string>& fields) {
    if (fields.empty()) return -1;
    try {
        return std::stoi(fields.front());
    } catch (...) {
        return -1;
    }
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, SessionHost& host, std::shared_ptr<ConnectionRecord> record)
    : socket_(std::move(socket)), host_(host), record_(std::move(record)) {}

void Session::start() {
    asio::error_code ec;
    const auto ep = socket_.remote_endpoint(ec);
    if (!ec) record_->remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    read();
}

bool Session::stalled() const { return record_->stalled || host_.stall_all(); }

void Session::set_stalled(bool stalled) {
    record_->stalled = stalled;
    if (stage_ == Stage::closed || this->stalled()) return;
    process();  // frames that arrived while stalled
    read();
    write_next();
}

void Session::read() {
    if (reading_ || stage_ == Stage::closed || stalled()) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
        self->reading_ = false;
        if (ec) {
            self->shut("closed");
            return;
        }
        self->on_bytes(n);
    });
}

void Session::on_bytes(std::size_t n) {
    std::size_t used = 0;
    if (stage_ == Stage::prefix) {
        while (used < n && prefix_.size() < kApiPrefix.size()) prefix_ += buffer_[used++];
        if (prefix_.size() == kApiPrefix.size()) {
            if (prefix_ != kApiPrefix) {
                record_->log(true, -1, "badPrefix", {prefix_});
                shut("refused");
                return;
            }
            stage_ = Stage::greeting;
        }
    }
    frames_.feed(buffer_.data() + used, n - used);
    process();
    read();
}

void Session::process() {
    while (stage_ != Stage::closed && !stalled()) {
        std::string_view payload;
        const auto status = frames_.next(payload);
        if (status == wire::FrameDecoder::Status::need_more) return;
        if (status == wire::FrameDecoder::Status::bad_length) {
            record_->log(true, -1, "badFrame", {std::to_string(frames_.bad_length_value())});
            shut("closed");
            return;
        }
        const std::string copy(payload);  // the decoder's view ends with the next call
        handle_frame(copy);
    }
}

void Session::handle_frame(std::string_view payload) {
    if (closing_) return;
    if (stage_ == Stage::greeting) {
        const std::string text(payload);
        record_->client_versions = text;
        record_->log(true, -1, "greeting", {text});
        const auto range = parse_version_range(text);
        const auto version = range ? negotiate_version(*range, host_.offered_server_version(), feature::min_supported)
                                   : std::nullopt;
        if (!version) {
            shut("refused");
            return;
        }
        record_->server_version = *version;
        wire::FieldWriter w;
        w.add_int(*version).add_string(utc_date_time(host_.engine().now_unix()));
        record_->log(false, -1, "serverVersion", split_fields(w.payload()));
        queue_frame(w.take_payload(), false);
        record_->state = "awaiting_start_api";
        stage_ = Stage::start_api;
        return;
    }
    std::vector<std::string> fields = split_fields(payload);
    const int id = message_id(fields);
    record_->log(true, id, incoming_name(id), std::move(fields));
    if (stage_ == Stage::start_api) {
        const auto start = parse_start_api(payload);
        if (!start) return;  // nothing but startApi is served before it
        record_->client_id = start->client_id;
        if (!host_.engine().attach(*this)) {
            record_->state = "rejected";
            close();
            return;
        }
        attached_ = true;
        record_->state = "connected";
        stage_ = Stage::running;
        return;
    }
    if (stage_ == Stage::running) host_.engine().handle(*this, payload);
}

void Session::send(const wire::FieldWriter& message) {
    if (stage_ == Stage::closed || closing_) return;
    queue_frame(message.payload(), true);
}

void Session::queue_frame(std::string payload, bool log_it) {
    if (log_it) {
        std::vector<std::string> fields = split_fields(payload);
        const int id = message_id(fields);
        record_->log(false, id, outgoing_name(id), std::move(fields));
    }
    out_.push_back(wire::encode_frame(payload));
    write_next();
}

void Session::write_next() {
    if (writing_ || stage_ == Stage::closed || stalled()) return;
    if (out_.empty()) {
        if (closing_) shut(record_->state == "rejected" ? "rejected" : "closed");
        return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_.front()), [self = shared_from_this()](asio::error_code ec, std::size_t) {
        self->writing_ = false;
        if (ec) {
            self->shut("closed");
            return;
        }
        self->out_.pop_front();
        self->write_next();
    });
}

void Session::close() {
    closing_ = true;
    write_next();
}

void Session::drop() {
    // A message being written stays until its handler pops it: that handler may already be
    // queued with success, and it must not pop from an emptied queue.
    if (writing_ && !out_.empty()) out_.erase(std::next(out_.begin()), out_.end());
    else out_.clear();
    shut("closed");
}

void Session::shut(const std::string& state) {
    if (stage_ == Stage::closed) return;
    stage_ = Stage::closed;
    if (record_->state != "rejected" && record_->state != "refused") record_->state = state;
    if (attached_) host_.engine().detach(*this);
    attached_ = false;
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    host_.session_closed(record_->id);
}

}  // namespace tandrel::sim::tws
