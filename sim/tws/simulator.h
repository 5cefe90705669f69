#pragma once
// The simulator as a whole: the listening socket, the connections, the engine, the price
// timer and the control API, all driven by one event-loop thread.
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include <asio.hpp>

#include "config.h"
#include "connection_record.h"
#include "engine.h"
#include "session.h"

namespace tandrel::sim::tws {

class ControlApi;

class Simulator final : public SessionHost {
public:
    explicit Simulator(SimConfig cfg);
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds both ports and starts the threads. Throws std::runtime_error when a port is taken.
    void start();
    void stop();

    int tws_port() const { return tws_port_; }
    int control_port() const { return control_port_; }

    // Runs f on the event-loop thread and returns its result (for the control API and tests).
    template <class F>
    auto call(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        std::packaged_task<R()> task(std::forward<F>(f));
        auto result = task.get_future();
        asio::post(io_, [&task] { task(); });
        return result.get();
    }

    // --- on the event-loop thread only
    Engine& engine() override { return *engine_; }
    int offered_server_version() const override { return server_version_; }
    bool stall_all() const override { return stall_all_; }
    void session_closed(std::uint64_t id) override;

    void set_server_version(int v) { server_version_ = v; }
    // Error 1300 to every connection, which is then closed. With a port the listening socket
    // moves there first (0: a free one). Returns the port listened on, -1 (error set) when the
    // new port cannot be had.
    int reset_port(std::optional<int> new_port, std::string& error);
    // Drops every connection of this client id; returns how many.
    int drop_client(int client_id);
    // Stalls (or resumes) one client's connections, or all connections and new ones.
    int set_stall(std::optional<int> client_id, bool stalled);
    void set_ticking(bool on);
    bool ticking() const { return ticking_; }
    nlohmann::ordered_json connections_json() const;
    const ConnectionRecord* record(std::uint64_t id) const;

private:
    void accept();
    void schedule_tick();
    void schedule_fill(std::chrono::milliseconds delay);
    void schedule_session(std::chrono::milliseconds delay);
    void run_after(std::chrono::milliseconds delay, std::function<void()> task);
    void listen_on(int port);

    SimConfig cfg_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer tick_timer_;
    asio::steady_timer session_timer_;  // the next open or close of the trading calendar
    std::unique_ptr<Engine> engine_;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::map<std::uint64_t, std::shared_ptr<ConnectionRecord>> records_;
    std::uint64_t next_connection_ = 1;
    int server_version_;
    bool stall_all_ = false;
    bool ticking_ = false;
    int tws_port_ = 0;
    int control_port_ = 0;
    std::unique_ptr<ControlApi> control_;
    std::thread io_thread_;
    bool started_ = false;
};

}  // namespace tandrel::sim::tws
