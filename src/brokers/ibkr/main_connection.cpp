#include "brokers/ibkr/main_connection.h"

#include <utility>

namespace tandrel::brokers::ibkr {

MainConnection::MainConnection() : ib_(std::make_unique<tws::Connection>()) {}

MainConnection::~MainConnection() = default;

bool MainConnection::look() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
        if (ib_->is_connected()) ib_->pump(platform::Duration::zero());
        note_state();
    }
    return alive_.load();
}

void MainConnection::adopt(std::unique_ptr<tws::Connection> opened, int client_id) {
    std::unique_ptr<tws::Connection> replaced;
    auto held = lock();
    replaced = std::exchange(ib_, std::move(opened));
    if (observer_) ib_->set_order_observer(observer_);
    alive_.store(true);
    client_id_.store(client_id);
    if (replaced && replaced->is_connected()) replaced->disconnect();
}

void MainConnection::set_order_observer(tws::Transport::OrderObserver observer) {
    auto held = lock();
    observer_ = std::move(observer);
    ib_->set_order_observer(observer_);
}

}  // namespace tandrel::brokers::ibkr
