#include "simulator.h"

#include <stdexcept>

#include "control_api.h"
#include "platform/log.h"

namespace tandrel::sim::tws {

Simulator::Simulator(SimConfig cfg)
    : cfg_(std::move(cfg)), work_(asio::make_work_guard(io_)), acceptor_(io_), tick_timer_(io_), session_timer_(io_),
      server_version_(cfg_.server_version) {
    engine_ = std::make_unique<Engine>(
        cfg_, [this](std::chrono::milliseconds d) { schedule_fill(d); },
        [this](std::chrono::milliseconds d) { schedule_session(d); },
        [this](std::chrono::milliseconds d, std::function<void()> task) { run_after(d, std::move(task)); });
}

Simulator::~Simulator() { stop(); }

void Simulator::listen_on(int port) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address(cfg_.host), static_cast<unsigned short>(port));
    asio::ip::tcp::acceptor acceptor(io_);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    asio::error_code ec;
    acceptor.bind(ep, ec);
    if (ec) throw std::runtime_error("cannot listen on " + cfg_.host + ":" + std::to_string(port) + ": " + ec.message());
    acceptor.listen(asio::socket_base::max_listen_connections);
    asio::error_code ignored;
    acceptor_.close(ignored);
    acceptor_ = std::move(acceptor);
    tws_port_ = acceptor_.local_endpoint().port();
}

void Simulator::start() {
    if (started_) return;
    listen_on(cfg_.port);

    control_ = std::make_unique<ControlApi>(*this);
    control_port_ = control_->start(cfg_.host, cfg_.control_port);

    accept();
    engine_->sync_session();
    if (cfg_.tick_interval_ms > 0) {
        ticking_ = true;
        schedule_tick();
    }
    started_ = true;
    io_thread_ = std::thread([this] { io_.run(); });
}

void Simulator::stop() {
    if (!started_) return;
    started_ = false;
    if (control_) control_->stop();
    call([this] {
        asio::error_code ec;
        acceptor_.close(ec);
        tick_timer_.cancel();
        session_timer_.cancel();
        ticking_ = false;
        auto sessions = sessions_;
        for (auto& [id, s] : sessions) s->drop();
        return 0;
    });
    work_.reset();
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
    // The handlers of the connections just dropped still hold their sessions: run them here, so
    // no session outlives the engine or is destroyed inside the io_context's own destruction.
    io_.restart();
    io_.poll();
    sessions_.clear();
    control_.reset();
}

void Simulator::accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            platform::get_logger("sim-tws")->warn("accept failed: {}", ec.message());
            accept();
            return;
        }
        auto record = std::make_shared<ConnectionRecord>();
        record->id = next_connection_++;
        records_[record->id] = record;
        auto session = std::make_shared<Session>(std::move(socket), *this, record);
        sessions_[record->id] = session;
        session->start();
        accept();
    });
}

void Simulator::session_closed(std::uint64_t id) {
    // The session may be running the handler that closed it; let it go afterwards.
    asio::post(io_, [this, id] { sessions_.erase(id); });
}

void Simulator::schedule_tick() {
    tick_timer_.expires_after(std::chrono::milliseconds(cfg_.tick_interval_ms));
    tick_timer_.async_wait([this](asio::error_code ec) {
        if (ec || !ticking_) return;
        engine_->market_step(1);
        schedule_tick();
    });
}

void Simulator::set_ticking(bool on) {
    if (on == ticking_) return;
    ticking_ = on;
    if (on && cfg_.tick_interval_ms > 0) schedule_tick();
    else tick_timer_.cancel();
}

void Simulator::schedule_fill(std::chrono::milliseconds delay) {
    auto timer = std::make_shared<asio::steady_timer>(io_);
    // One millisecond past the delay so the order's own ready time has surely passed.
    timer->expires_after(delay + std::chrono::milliseconds(1));
    timer->async_wait([this, timer](asio::error_code ec) {
        if (!ec) engine_->on_fill_timer();
    });
}

void Simulator::schedule_session(std::chrono::milliseconds delay) {
    // One millisecond past the boundary so the clock has surely reached it.
    session_timer_.expires_after(delay + std::chrono::milliseconds(1));
    session_timer_.async_wait([this](asio::error_code ec) {
        if (!ec) engine_->on_session_timer();
    });
}

void Simulator::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(io_);
    timer->expires_after(delay);
    timer->async_wait([timer, task = std::move(task)](asio::error_code ec) {
        if (!ec) task();
    });
}

int Simulator::reset_port(std::optional<int> new_port, std::string& error) {
    if (new_port && *new_port != tws_port_) {
        try {
            listen_on(*new_port);
            accept();
        } catch (const std::exception& e) {
            error = e.what();
            return -1;
        }
    }
    engine_->announce_port_reset(tws_port_);
    auto sessions = sessions_;
    for (auto& [id, s] : sessions) s->close();
    return tws_port_;
}

int Simulator::drop_client(int client_id) {
    int n = 0;
    auto sessions = sessions_;
    for (auto& [id, s] : sessions) {
        if (s->client_id() == client_id) {
            s->drop();
            ++n;
        }
    }
    return n;
}

int Simulator::set_stall(std::optional<int> client_id, bool stalled) {
    int n = 0;
    if (!client_id) {
        stall_all_ = stalled;
        for (auto& [id, s] : sessions_) {
            s->set_stalled(stalled);
            ++n;
        }
        return n;
    }
    for (auto& [id, s] : sessions_) {
        if (s->client_id() == *client_id) {
            s->set_stalled(stalled);
            ++n;
        }
    }
    return n;
}

nlohmann::ordered_json Simulator::connections_json() const {
    auto list = nlohmann::ordered_json::array();
    for (const auto& [id, r] : records_) list.push_back(r->summary_json());
    return list;
}

const ConnectionRecord* Simulator::record(std::uint64_t id) const {
    const auto it = records_.find(id);
    return it == records_.end() ? nullptr : it->second.get();
}

}  // namespace tandrel::sim::tws
