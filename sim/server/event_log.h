#pragma once
// An append-only log of JSON entries with stable indexes, read incrementally with `since`.
// When it holds more than its limit the oldest entries go; indexes keep counting.
#include <cstddef>
#include <deque>
#include <functional>

#include "server/json_util.h"

namespace tandrel::sim {

class EventLog {
public:
    explicit EventLog(std::size_t limit = 100000) : limit_(limit) {}

    // Stores the entry with its "index" key set first; returns that index.
    long long append(Json entry);
    // Entries with index >= since that pass the filter, oldest first.
    Json since(long long since, const std::function<bool(const Json&)>& keep = {}) const;
    Json* find(long long index);
    long long next_index() const { return base_ + static_cast<long long>(entries_.size()); }
    std::size_t size() const { return entries_.size(); }
    void set_limit(std::size_t limit);
    const std::deque<Json>& entries() const { return entries_; }

private:
    void trim();

    std::deque<Json> entries_;
    long long base_ = 0;
    std::size_t limit_;
};

}  // namespace tandrel::sim
