/*
 * Holds late worker threads until they can be joined, with one mutex guarding the list.
 */
#include "brokers/multi/timed_worker.h"

#include <algorithm>

namespace tandrel::brokers::multi {

AbandonedWorkers::~AbandonedWorkers() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock so that the joins, which may take long, run without holding
        // it.
        entries.swap(entries_);
    }
    entries.clear();  // each jthread joins here
}

void AbandonedWorkers::keep(std::jthread worker, std::shared_ptr<const std::atomic<bool>> finished) {
    std::lock_guard lock(mutex_);
    join_finished_locked();
    entries_.push_back({std::move(worker), std::move(finished)});
}

std::size_t AbandonedWorkers::size() {
    std::lock_guard lock(mutex_);
    join_finished_locked();
    return entries_.size();
}

void AbandonedWorkers::join_finished_locked() {
    // Erasing an entry destroys its jthread, which joins; the finished flag keeps that wait short.
    std::erase_if(entries_, [](Entry& entry) { return entry.finished->load(); });
}

}  // namespace tandrel::brokers::multi
