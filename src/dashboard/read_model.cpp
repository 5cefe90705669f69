/*
 * Holds the dashboard's sections behind one mutex and wakes waiting streams when something
 * changes. Publishing and viewer arrivals share one condition variable, so each wait tests its own
 * predicate to ignore the other's wake-ups.
 */
#include "dashboard/read_model.h"

namespace tandrel::dashboard {

bool ReadModel::publish(const std::string& section, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        auto it = sections_.find(section);
        if (it != sections_.end() && it->second == value) return false;
        sections_[section] = std::move(value);
        ++version_;
    }
    changed_.notify_all();
    return true;
}

// Version and sections are copied under one lock and so belong together. A stream that got version
// 7 passes 7 to wait_for_change(); a publish in between makes it 8, which already satisfies the
// predicate, so the change is not missed.
ReadModel::Snapshot ReadModel::snapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot s;
    s.version = version_;
    for (const auto& [name, value] : sections_) s.sections[name] = value;
    return s;
}

std::uint64_t ReadModel::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

bool ReadModel::wait_for_change(std::uint64_t seen, platform::Duration timeout, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return platform::clock().wait_for(changed_, lock, timeout, [&] { return version_ > seen; }, stop);
}

void ReadModel::viewer_opened() {
    {
        std::lock_guard lock(mutex_);
        ++viewers_;
    }
    changed_.notify_all();
}

void ReadModel::viewer_closed() {
    std::lock_guard lock(mutex_);
    // No notification is needed here, as no wait depends on the count falling.
    if (viewers_ > 0) --viewers_;
}

int ReadModel::viewers() const {
    std::lock_guard lock(mutex_);
    return viewers_;
}

bool ReadModel::wait_for_viewer(platform::Duration timeout, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return platform::clock().wait_for(changed_, lock, timeout, [&] { return viewers_ > 0; }, stop);
}

void ReadModel::wake_all() { changed_.notify_all(); }

}  // namespace tandrel::dashboard
