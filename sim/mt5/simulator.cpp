#include "simulator.h"

#include <chrono>
#include <stdexcept>

#include "platform/json_read.h"

namespace tandrel::sim::mt5 {

Simulator::Simulator(Settings settings, Json scenario) : terminal_(std::move(settings), std::move(scenario)) {}

Simulator::~Simulator() { stop(); }

void Simulator::serve_terminal() {
    terminal_server_.Post(R"(/terminal/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string call = req.matches[1];
        const auto body = platform::json_read::parse(req.body);
        Json args = body && body->is_object() ? body->value("args", Json::object()) : Json::object();
        if (!args.is_object()) args = Json::object();
        const CallAnswer a = terminal_.call(call, args);
        if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
        Json out{{"ok", a.ok}, {"result", a.result}, {"last_error", Json::array({a.last_error.first, a.last_error.second})}};
        if (a.exit) out["fault"] = "exit";
        res.set_content(out.dump(), "application/json");
    });
}

void Simulator::start(int terminal_port, int control_port) {
    serve_terminal();
    add_control_routes(control_server_, terminal_);
    auto bind = [](httplib::Server& server, int port) {
        const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
        if (bound <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
        return bound;
    };
    terminal_port_ = bind(terminal_server_, terminal_port);
    control_port_ = bind(control_server_, control_port);
    terminal_thread_ = std::thread([this] { terminal_server_.listen_after_bind(); });
    control_thread_ = std::thread([this] { control_server_.listen_after_bind(); });
    while (!terminal_server_.is_running() || !control_server_.is_running()) std::this_thread::yield();
    market_thread_ = std::jthread([this](std::stop_token stop) { run_market(stop); });
}

void Simulator::run_market(std::stop_token stop) {
    std::unique_lock lock(market_mutex_);
    while (!stop.stop_requested()) {
        const int ms = terminal_.tick_ms();
        market_wake_.wait_for(lock, stop, std::chrono::milliseconds(ms > 0 ? ms : 100), [] { return false; });
        if (stop.stop_requested()) break;
        if (ms > 0) terminal_.advance_market(1);
    }
}

void Simulator::stop() {
    if (market_thread_.joinable()) {
        market_thread_.request_stop();
        market_thread_.join();
    }
    terminal_server_.stop();
    control_server_.stop();
    if (terminal_thread_.joinable()) terminal_thread_.join();
    if (control_thread_.joinable()) control_thread_.join();
}

}  // namespace tandrel::sim::mt5
