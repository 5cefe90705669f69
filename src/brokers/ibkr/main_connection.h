#pragma once
// The main connection `ib` of the Interactive Brokers adapter: one TWS connection driven by
// whichever caller holds its lock, the state its last driver saw, and its client id.
//
// Locks: mutex_ keeps one driver at a time (a TWS connection has one driver at a time); it is
// held for the whole of a call on the connection, the only lock ever held across a call to
// TWS. alive_ and client_id_ are atomics, read without it.
#include <atomic>
#include <memory>
#include <mutex>

#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

class MainConnection {
public:
    MainConnection();
    ~MainConnection();
    MainConnection(const MainConnection&) = delete;
    MainConnection& operator=(const MainConnection&) = delete;

    // Held while the connection is driven.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
    // The connection itself; only with lock() held.
    tws::Connection& connection() { return *ib_; }
    // Remembers whether the connection is up, for readers that do not take the lock; called
    // by the driver before it lets go.
    void note_state() const { alive_.store(ib_ && ib_->is_connected()); }

    // Looks at the socket when nobody else drives the connection (processing what arrived);
    // otherwise the state its driver saw last. Never waits for the lock.
    bool look() const;
    // The state the last driver saw.
    bool alive() const { return alive_.load(); }

    // The client id the connection was opened with (base, or 9999 after auto-detection); 0
    // before any.
    int client_id() const { return client_id_.load(); }
    void set_client_id(int client_id) { client_id_.store(client_id); }

    // Takes an open connection (auto-detection's probe, or one opened again after a drop) as the
    // main connection; the one it replaces is closed.
    void adopt(std::unique_ptr<tws::Connection> opened, int client_id);
    // What the main connection (also one adopted later) tells of orders, on its driver's thread.
    void set_order_observer(tws::Transport::OrderObserver observer);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<tws::Connection> ib_;
    mutable std::atomic<bool> alive_{false};
    std::atomic<int> client_id_{0};
    tws::Transport::OrderObserver observer_;  // guarded by mutex_
};

}  // namespace tandrel::brokers::ibkr
