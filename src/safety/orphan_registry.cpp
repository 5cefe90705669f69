/*
 * Keeps the orphans in a list guarded by one mutex and hands out copies, so callers never hold a
 * pointer into it. A worker takes a copy through begin_work, changes it with no lock held, and
 * gives the orphan back through end_work or abandon_work; the busy flag keeps others out
 * meanwhile. end_work, abandon_work and remove signal work_ended_, on which claim_symbol waits for
 * the busy flags of a symbol to clear. A successful claim lasts until release_claims or until the
 * orphan is removed.
 */
#include "safety/orphan_registry.h"

#include <algorithm>

namespace tandrel::safety {

OrphanRegistry::OrphanRegistry(std::string run_id) : run_id_(std::move(run_id)) {}

// Callers hold mutex_ and use the pointer only while they hold it, since remove may erase the
// entry afterwards.
OrphanRegistry::Entry* OrphanRegistry::entry(const std::string& key) {
    for (Entry& e : entries_) {
        if (e.orphan.orphan_key == key) return &e;
    }
    return nullptr;
}

const OrphanRegistry::Entry* OrphanRegistry::entry(const std::string& key) const {
    for (const Entry& e : entries_) {
        if (e.orphan.orphan_key == key) return &e;
    }
    return nullptr;
}

std::string OrphanRegistry::add(OrphanPosition orphan) {
    std::lock_guard lock(mutex_);
    // The counter never goes back, so a removed orphan's number is not given out again. With run
    // id "r7", the first orphan XYZ, B1, LONG gets the key "XYZ_B1_LONG_0" and the reference base
    // "tdl-orph-r7-0".
    const long long n = key_counter_++;
    orphan.orphan_key = orphan.symbol + "_" + orphan.broker + "_" + orphan.direction + "_" + std::to_string(n);
    orphan.ref_base = "tdl-orph-" + run_id_ + "-" + std::to_string(n);
    entries_.push_back(Entry{std::move(orphan)});
    // Read from the stored entry because the parameter has been moved from.
    return entries_.back().orphan.orphan_key;
}

std::vector<OrphanPosition> OrphanRegistry::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<OrphanPosition> all;
    for (const Entry& e : entries_) all.push_back(e.orphan);
    return all;
}

std::optional<OrphanPosition> OrphanRegistry::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const Entry* e = entry(key);
    return e ? std::optional<OrphanPosition>(e->orphan) : std::nullopt;
}

bool OrphanRegistry::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return entry(key) != nullptr;
}

bool OrphanRegistry::has_symbol(const std::string& symbol) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.orphan.symbol == symbol; });
}

std::vector<OrphanPosition> OrphanRegistry::of_symbol(const std::string& symbol) const {
    std::lock_guard lock(mutex_);
    std::vector<OrphanPosition> found;
    for (const Entry& e : entries_) {
        if (e.orphan.symbol == symbol) found.push_back(e.orphan);
    }
    return found;
}

bool OrphanRegistry::holds(const std::string& symbol, const std::string& broker, const std::string& direction) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.orphan.symbol == symbol && e.orphan.broker == broker && e.orphan.direction == direction;
    });
}

std::size_t OrphanRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<OrphanRegistry::Removal> OrphanRegistry::remove(const std::string& key) {
    std::optional<Removal> removal;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.orphan.orphan_key == key; });
        if (it == entries_.end()) return std::nullopt;
        // The symbol is copied before the erase invalidates the iterator. Both counts are taken
        // after it, under the same lock: removing one of two XYZ orphans among three entries gives
        // left_of_symbol 1 and total 2.
        Removal r;
        r.symbol = it->orphan.symbol;
        entries_.erase(it);
        r.total = entries_.size();
        r.left_of_symbol = static_cast<std::size_t>(std::count_if(
            entries_.begin(), entries_.end(), [&](const Entry& e) { return e.orphan.symbol == r.symbol; }));
        removal = r;
    }
    // Removing a busy orphan can be what a waiting claim_symbol needs, so it has to check again.
    work_ended_.notify_all();
    return removal;
}

std::optional<OrphanPosition> OrphanRegistry::begin_work(const std::string& key) {
    std::lock_guard lock(mutex_);
    Entry* e = entry(key);
    // Test and mark happen under one lock, so two threads cannot both obtain the same orphan.
    if (!e || e->busy || e->claimed) return std::nullopt;
    e->busy = true;
    return e->orphan;
}

void OrphanRegistry::end_work(const OrphanPosition& updated) {
    {
        std::lock_guard lock(mutex_);
        if (Entry* e = entry(updated.orphan_key)) {
            // Replaces the whole record but leaves claimed alone, so a claim made during the work
            // stays in force.
            e->orphan = updated;
            e->busy = false;
        }
    }
    work_ended_.notify_all();
}

void OrphanRegistry::abandon_work(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (Entry* e = entry(key)) e->busy = false;
    }
    work_ended_.notify_all();
}

std::optional<std::vector<OrphanPosition>> OrphanRegistry::claim_symbol(const std::string& symbol,
                                                                         platform::Duration wait) {
    std::unique_lock lock(mutex_);
    // Claims are set before the wait so that begin_work refuses these orphans while the running
    // work drains.
    for (Entry& e : entries_) {
        if (e.orphan.symbol == symbol) e.claimed = true;
    }
    const auto none_busy = [&] {
        return std::none_of(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.orphan.symbol == symbol && e.busy; });
    };
    if (!platform::clock().wait_for(work_ended_, lock, wait, none_busy)) {
        // On a timeout the claims are dropped, or begin_work would go on refusing these orphans.
        // Their busy flags stay with the workers.
        for (Entry& e : entries_) {
            if (e.orphan.symbol == symbol) e.claimed = false;
        }
        return std::nullopt;
    }
    // Copied after the wait, so the records include what end_work wrote back.
    std::vector<OrphanPosition> claimed;
    for (const Entry& e : entries_) {
        if (e.orphan.symbol == symbol) claimed.push_back(e.orphan);
    }
    return claimed;
}

void OrphanRegistry::update_claimed(const OrphanPosition& updated) {
    std::lock_guard lock(mutex_);
    if (Entry* e = entry(updated.orphan_key)) e->orphan = updated;
}

// Needs no signal, because claim_symbol waits on busy and not on claimed.
void OrphanRegistry::release_claims(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
        if (e.orphan.symbol == symbol) e.claimed = false;
    }
}

void OrphanRegistry::note_transferred(const std::string& key, platform::WallTime at) {
    std::lock_guard lock(mutex_);
    // Noting a key again replaces its time and restarts its time-to-live.
    transferred_[key] = at;
}

bool OrphanRegistry::recently_transferred(const std::string& key, platform::WallTime now) {
    std::lock_guard lock(mutex_);
    for (auto it = transferred_.begin(); it != transferred_.end();) {
        // The comparison is strict: a key noted at 10:00:00 still counts at 10:02:00 and is
        // dropped at 10:02:01. erase returns the next iterator, which keeps the loop valid.
        it = now - it->second > kTransferTtl ? transferred_.erase(it) : std::next(it);
    }
    return transferred_.count(key) != 0;
}

}  // namespace tandrel::safety

