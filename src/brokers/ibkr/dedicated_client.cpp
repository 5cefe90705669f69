#include "brokers/ibkr/dedicated_client.h"

#include <pthread.h>

#include <chrono>

#include <fmt/format.h>

#include "model/broker_errors.h"
#include "platform/loop_capable_thread.h"
#include "platform/log.h"
#include "tws/connection.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {


constexpr platform::Duration kConnectTimeout = 10s;
constexpr platform::Duration kLoopPacing = 100ms;
constexpr platform::Duration kStartWait = 15s;
constexpr platform::Duration kStopWait = 5s;
constexpr platform::Duration kLoopErrorPause = 500ms;
constexpr platform::Duration kFirstReconnectDelay = 1s;
constexpr platform::Duration kLongestReconnectDelay = 30s;

std::string seconds_text(platform::Duration d) {
    return fmt::format("{:g}", std::chrono::duration<double>(d).count());
}

}  // namespace

struct DedicatedClient::Shared {
    std::string host;
    int port = 0;
    int client_id = 0;
    ClientType role = ClientType::BUY;
    std::string tag;  // "[IBKR-buy]"

    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<std::shared_ptr<Task>> queue;  // nullptr is the end marker
    bool thread_done = false;
    bool connect_attempted = false;

    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};  // set once the connection opened; cleared when the thread ends
    std::atomic<bool> alive{false};      // the connection's own state, as the thread last saw it
    std::atomic<std::uint64_t> late{0};
    std::atomic<std::uint64_t> withdrawn{0};
    std::function<void(const tws::SessionState&)> observer;  // set before the thread starts
};

DedicatedClient::DedicatedClient(std::string host, int port, int client_id, ClientType role)
    : host_(std::move(host)), port_(port), client_id_(client_id), role_(role), shared_(std::make_shared<Shared>()) {
    shared_->host = host_;
    shared_->port = port_;
    shared_->client_id = client_id_;
    shared_->role = role_;
    shared_->tag = fmt::format("[IBKR-{}]", to_text(role_));
}

DedicatedClient::~DedicatedClient() {
    if (shared_->running.load()) stop();
    // A thread still busy with a long task after stop's wait keeps its own share of the state
    // and ends by itself; the object need not outlive it.
    if (thread_.joinable()) {
        std::unique_lock lock(shared_->mutex);
        if (shared_->thread_done) {
            lock.unlock();
            thread_.join();
        } else {
            thread_.detach();
        }
    }
}

void DedicatedClient::set_order_observer(std::function<void(const tws::SessionState&)> observer) {
    if (shared_->running.load()) return;
    shared_->observer = std::move(observer);
}

bool DedicatedClient::start(std::stop_token shutdown) {
    if (shared_->running.load()) return shared_->connected.load();
    if (thread_.joinable()) {
        // An earlier thread that ended (stop, or a failed connect): reap it before a new one.
        thread_.request_stop();
        thread_.join();
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.clear();
        shared_->thread_done = false;
        shared_->connect_attempted = false;
    }
    shared_->running.store(true);
    thread_ = std::jthread(&DedicatedClient::thread_main, shared_);

    auto& clock = platform::clock();
    std::unique_lock lock(shared_->mutex);
    clock.wait_for(
        shared_->cv, lock, kStartWait,
        [&] { return shared_->connected.load() || shared_->connect_attempted || shared_->thread_done; }, shutdown);
    lock.unlock();
    if (shared_->connected.load()) {
        log()->info("{}  Cliente {} conectado", shared_->tag, client_id_);
        return true;
    }
    if (shutdown.stop_requested()) {
        log()->info("{}  Conexion del cliente {} cancelada: cierre solicitado", shared_->tag, client_id_);
        return false;
    }
    log()->warn("{}  Timeout conectando cliente {}", shared_->tag, client_id_);
    return false;
}

void DedicatedClient::stop() {
    shared_->running.store(false);
    thread_.request_stop();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(nullptr);
    }
    shared_->cv.notify_all();
    auto& clock = platform::clock();
    {
        std::unique_lock lock(shared_->mutex);
        clock.wait_for(shared_->cv, lock, kStopWait, [&] { return shared_->thread_done; });
    }
    log()->info("{} Cliente {} detenido", shared_->tag, client_id_);
}

bool DedicatedClient::is_connected() const {
    try {
        return shared_->connected.load() && shared_->alive.load();
    } catch (...) {
        return false;
    }
}

std::uint64_t DedicatedClient::late_results() const { return shared_->late.load(); }
std::uint64_t DedicatedClient::withdrawn_tasks() const { return shared_->withdrawn.load(); }

void DedicatedClient::run_task(const std::shared_ptr<Task>& task, platform::Duration timeout) {
    if (!shared_->connected.load()) {
        throw model::BrokerConnectionError(fmt::format("Cliente {} no conectado", to_text(role_)));
    }
    std::lock_guard caller(call_lock_);
    auto& clock = platform::clock();
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(task);
    shared_->cv.notify_all();
    const bool finished = clock.wait_for(shared_->cv, lock, timeout, [&] {
        return task->state == Task::State::done || shared_->thread_done;
    });
    if (!finished || task->state != Task::State::done) {
        if (task->state == Task::State::queued) {
            task->state = Task::State::withdrawn;
            shared_->withdrawn.fetch_add(1);
        } else {
            task->abandoned = true;
        }
        if (shared_->thread_done && task->state == Task::State::withdrawn) {
            throw model::BrokerConnectionError(fmt::format("Cliente {} no conectado", to_text(role_)));
        }
        throw ClientTimeoutError(fmt::format("Timeout {}s ejecutando en {}", seconds_text(timeout), to_text(role_)),
                                 task->state != Task::State::withdrawn);
    }
    if (task->error) std::rethrow_exception(task->error);
}

void DedicatedClient::thread_main(std::stop_token stop, std::shared_ptr<Shared> shared) {
    {
        const std::string name = fmt::format("IBKR-{}", to_text(shared->role));
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    }
    platform::init_event_loop_for_thread();
    auto& clock = platform::clock();
    auto connection = std::make_unique<tws::Connection>();
    if (shared->observer) connection->set_order_observer(shared->observer);

    const auto finish = [&] {
        try {
            if (connection->is_connected()) connection->disconnect();
        } catch (...) {
        }
        shared->connected.store(false);
        shared->alive.store(false);
        std::deque<std::shared_ptr<Task>> left;
        {
            std::lock_guard lock(shared->mutex);
            left.swap(shared->queue);
            shared->thread_done = true;
            for (auto& t : left) {
                if (t && t->state == Task::State::queued) t->state = Task::State::withdrawn;
            }
        }
        shared->cv.notify_all();
    };

    try {
        connection->connect(shared->host, shared->port, shared->client_id, kConnectTimeout, "", stop);
        shared->alive.store(connection->is_connected());
        shared->connected.store(connection->is_connected());
    } catch (const std::exception& e) {
        log()->error("{} Error conectando: {}", shared->tag, e.what());
        {
            std::lock_guard lock(shared->mutex);
            shared->connect_attempted = true;
        }
        finish();
        return;
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->connect_attempted = true;
    }
    shared->cv.notify_all();

    // A connection that drops (TWS restarted, port reset, a network blip) is opened again,
    // waiting 1, 2, 4 ... at most 30 s between attempts. Tasks taken meanwhile run on the closed
    // connection and fail at once (nothing is sent); routes pass the client over while it is down.
    platform::Duration reconnect_delay = kFirstReconnectDelay;
    std::optional<platform::SteadyTime> next_attempt;
    int attempt = 0;
    const auto reconnect_when_due = [&] {
        if (connection->is_connected()) return;
        const auto now = clock.now_steady();
        if (!next_attempt) {
            log()->warn("{} Conexion del cliente {} perdida ({})", shared->tag, shared->client_id,
                        connection->close_reason());
            next_attempt = now + reconnect_delay;
            return;
        }
        if (now < *next_attempt) return;
        ++attempt;
        log()->info("{} Reconectando cliente {} (intento {})...", shared->tag, shared->client_id, attempt);
        try {
            connection->connect(shared->host, shared->port, shared->client_id, kConnectTimeout, "", stop);
        } catch (const std::exception& e) {
            log()->warn("{} Reconexion del cliente {} fallida: {}", shared->tag, shared->client_id, e.what());
        }
        if (connection->is_connected()) {
            log()->info("{}  Cliente {} reconectado", shared->tag, shared->client_id);
            reconnect_delay = kFirstReconnectDelay;
            next_attempt.reset();
            attempt = 0;
        } else {
            reconnect_delay = std::min(reconnect_delay * 2, kLongestReconnectDelay);
            next_attempt = clock.now_steady() + reconnect_delay;
        }
        shared->alive.store(connection->is_connected());
    };

    try {
        while (shared->running.load() && !stop.stop_requested()) {
            try {
                reconnect_when_due();
                std::shared_ptr<Task> task;
                bool end = false;
                {
                    std::unique_lock lock(shared->mutex);
                    clock.wait_for(shared->cv, lock, kLoopPacing, [&] { return !shared->queue.empty(); }, stop);
                    if (!shared->queue.empty()) {
                        task = shared->queue.front();
                        shared->queue.pop_front();
                        if (!task) {
                            end = true;
                        } else if (task->state == Task::State::withdrawn) {
                            task.reset();
                        } else {
                            task->state = Task::State::running;
                        }
                    }
                }
                if (end) break;
                // Whatever the socket brought since the last look.
                if (connection->is_connected()) connection->pump(platform::Duration::zero());
                shared->alive.store(connection->is_connected());
                if (!task) continue;

                std::exception_ptr error;
                try {
                    task->body(*connection);
                } catch (const std::exception& e) {
                    log()->error("{} Error ejecutando tarea: {}", shared->tag, e.what());
                    error = std::current_exception();
                } catch (...) {
                    log()->error("{} Error ejecutando tarea: unknown error", shared->tag);
                    error = std::current_exception();
                }
                shared->alive.store(connection->is_connected());
                bool late = false;
                {
                    std::lock_guard lock(shared->mutex);
                    task->error = error;
                    task->state = Task::State::done;
                    late = task->abandoned;
                }
                shared->cv.notify_all();
                if (late) {
                    shared->late.fetch_add(1);
                    std::string outcome = error ? "error" : "";
                    if (!error && task->describe_result) {
                        try {
                            outcome = task->describe_result();
                        } catch (...) {
                        }
                    }
                    log()->warn("{} Resultado tardio de una tarea expirada ({}), descartado: {}", shared->tag,
                                task->what.empty() ? "tarea" : task->what, outcome.empty() ? "ok" : outcome);
                }
            } catch (const std::exception& e) {
                log()->error("{} Error en loop: {}", shared->tag, e.what());
                clock.sleep_for(kLoopErrorPause, stop);
            }
        }
    } catch (const std::exception& e) {
        log()->error("{} Error fatal: {}", shared->tag, e.what());
    }
    finish();
}

}  // namespace tandrel::brokers::ibkr
