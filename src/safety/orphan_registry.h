#pragma once
// The orphan registry: orphan key -> OrphanPosition in the order they were entered, the key
// counter, the recently-transferred table, and who is working on an orphan right now.
//
// One lock guards all of it and is held only for these short reads and writes, never across a
// broker or server call. Work on one orphan (an evaluation with its close, a close-all, a
// hand-back) is exclusive: begin_work marks the orphan busy and refuses when it is gone, busy,
// or claimed for a hand-back; end_work writes the worker's copy back and frees it. A hand-back
// claims every orphan of a symbol (no new work starts on them) and waits, on the injectable
// clock, until the work in flight has ended.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "safety/orphan_position.h"

namespace tandrel::safety {

class OrphanRegistry {
public:
    // run_id: a short ASCII stamp of this run, so the references of this run's closes never meet
    // those of an earlier run at the broker.
    explicit OrphanRegistry(std::string run_id);

    // Enters the orphan under "{symbol}_{broker}_{direction}_{n}" (n the key counter, then
    // incremented) and gives it its close reference base; returns the key.
    std::string add(OrphanPosition orphan);

    std::vector<OrphanPosition> snapshot() const;
    std::optional<OrphanPosition> find(const std::string& key) const;
    bool contains(const std::string& key) const;
    bool has_symbol(const std::string& symbol) const;
    std::vector<OrphanPosition> of_symbol(const std::string& symbol) const;
    bool holds(const std::string& symbol, const std::string& broker, const std::string& direction) const;
    std::size_t size() const;

    struct Removal {
        std::string symbol;
        std::size_t left_of_symbol = 0;
        std::size_t total = 0;
    };
    // No value when the key is not registered.
    std::optional<Removal> remove(const std::string& key);

    // --- exclusive work on one orphan ---
    // The orphan's current record, marked busy; no value when it is gone, busy or claimed.
    std::optional<OrphanPosition> begin_work(const std::string& key);
    // Writes the record back (when still registered) and frees the orphan.
    void end_work(const OrphanPosition& updated);
    // Frees the orphan without writing (it was removed, or nothing changed).
    void abandon_work(const std::string& key);

    // --- hand-back claims ---
    // Claims every orphan of the symbol and waits up to `wait` until none is busy. Returns the
    // claimed records when none is busy any more; no value (and the claims dropped) otherwise.
    std::optional<std::vector<OrphanPosition>> claim_symbol(const std::string& symbol, platform::Duration wait);
    // Writes the claimed record back.
    void update_claimed(const OrphanPosition& updated);
    void release_claims(const std::string& symbol);

    // --- recently transferred (time-to-live 120 s) ---
    void note_transferred(const std::string& transfer_key, platform::WallTime at);
    // Drops entries older than the time-to-live, then answers for the key.
    bool recently_transferred(const std::string& transfer_key, platform::WallTime now);
    static constexpr std::chrono::seconds kTransferTtl{120};

private:
    struct Entry {
        OrphanPosition orphan;
        bool busy = false;
        bool claimed = false;
    };
    Entry* entry(const std::string& key);
    const Entry* entry(const std::string& key) const;

    const std::string run_id_;
    mutable std::mutex mutex_;
    std::condition_variable_any work_ended_;
    std::list<Entry> entries_;  // insertion order
    long long key_counter_ = 0;
    std::map<std::string, platform::WallTime> transferred_;
};

}  // namespace tandrel::safety
