#include "brokers/ibkr/main_connection.h"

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
    auto held = lock();
    ib_ = std::move(opened);
    alive_.store(true);
    client_id_.store(client_id);
}

}  // namespace tandrel::brokers::ibkr
