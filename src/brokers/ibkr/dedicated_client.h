#pragma once
// A dedicated client: one TWS API connection with its own client id, driven by a thread of
// its own ("IBKR-buy", ...), serving tasks from a queue one at a time.
//
// execute() hands an operation to the thread and waits for its result with a time-out. Each
// task has its own result slot, so a late result can never reach a later caller; a task whose
// caller timed out is withdrawn when it has not started yet, and its result is logged and
// dropped when it has. The client's lock keeps one caller at a time.
//
// Idle cost: the thread blocks on the task queue for at most 0.1 s at a time and then
// processes what the socket brought; it never spins.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "brokers/ibkr/ibkr_config.h"
#include "platform/clock.h"

namespace tandrel::tws {
class Connection;
class SessionState;
}

namespace tandrel::brokers::ibkr {

// execute() gave up waiting: "Timeout {timeout}s ejecutando en {role}". The task may still run
// when it had started; one that had not was withdrawn and never runs.
class ClientTimeoutError : public std::runtime_error {
public:
    explicit ClientTimeoutError(const std::string& what, bool started = true)
        : std::runtime_error(what), started_(started) {}
    // The task had begun (it may have sent its order) when the caller gave up.
    bool started() const { return started_; }

private:
    bool started_;
};

class DedicatedClient {
public:
    DedicatedClient(std::string host, int port, int client_id, ClientType role);
    ~DedicatedClient();
    DedicatedClient(const DedicatedClient&) = delete;
    DedicatedClient& operator=(const DedicatedClient&) = delete;

    // Starts the thread and waits up to 15 s for its connection; true when connected. A client
    // that is already running answers its connected flag and starts nothing. A request of
    // `shutdown` ends the wait at once (false); stop() then ends the connection attempt.
    bool start(std::stop_token shutdown = {});
    // What the client's connection tells of orders (tws::Transport::set_order_observer), called
    // on the client's thread; set before start().
    void set_order_observer(std::function<void(const tws::SessionState&)> observer);
    // Ends the thread (waiting at most 5 s for it) and logs "[IBKR-{role}] Cliente {id} detenido".
    void stop();
    // The connected flag and the connection's own state (as the thread last saw it).
    bool is_connected() const;

    ClientType role() const { return role_; }
    int client_id() const { return client_id_; }
    std::string role_text() const { return std::string(to_text(role_)); }

    // Runs op on the client's thread with its connection and returns op's value; an error of
    // op is raised here. Raises model::BrokerConnectionError "Cliente {role} no conectado" at
    // once (nothing queued) when the flag is clear, ClientTimeoutError after `timeout`.
    // `what` names the task in logs; `describe` renders a late result for its log line.
    template <class R>
    R execute(std::function<R(tws::Connection&)> op, platform::Duration timeout = std::chrono::seconds(60),
              std::string what = {}, std::function<std::string(const R&)> describe = {});

    // Tasks that ran and completed after their caller had given up (for tests and logs).
    std::uint64_t late_results() const;
    std::uint64_t withdrawn_tasks() const;

private:
    struct Task;
    struct Shared;

    // Queues the task and waits; rethrows its error. Returns when the body has run.
    void run_task(const std::shared_ptr<Task>& task, platform::Duration timeout);
    static void thread_main(std::stop_token stop, std::shared_ptr<Shared> shared);

    const std::string host_;
    const int port_;
    const int client_id_;
    const ClientType role_;
    std::shared_ptr<Shared> shared_;
    std::mutex call_lock_;  // one caller at a time
    std::jthread thread_;
};

struct DedicatedClient::Task {
    std::function<void(tws::Connection&)> body;
    std::string what;
    std::function<std::string()> describe_result;  // for the log line of a late result
    // Guarded by Shared::mutex.
    enum class State { queued, running, done, withdrawn } state = State::queued;
    bool abandoned = false;  // the caller stopped waiting
    std::exception_ptr error;
};

template <class R>
R DedicatedClient::execute(std::function<R(tws::Connection&)> op, platform::Duration timeout, std::string what,
                             std::function<std::string(const R&)> describe) {
    auto result = std::make_shared<std::optional<R>>();
    auto task = std::make_shared<Task>();
    task->what = std::move(what);
    task->body = [result, op = std::move(op)](tws::Connection& c) { result->emplace(op(c)); };
    if (describe) {
        task->describe_result = [result, describe = std::move(describe)] {
            return result->has_value() ? describe(**result) : std::string();
        };
    }
    run_task(task, timeout);
    return std::move(**result);
}

}  // namespace tandrel::brokers::ibkr
