#pragma once
// The signals this run has handled: the ids that are never taken again (executed, permanently
// failed, of unknown outcome, or found already executed at start-up) and the highest id seen.
//
// Owner: SignalIntake; the start-up recovery adds to it. The loop's thread changes it; the two
// counts are atomics the statistics read from any thread.
#include <atomic>
#include <set>
#include <string>

namespace tandrel::signals {

class ProcessedSignals {
public:
    bool contains(long long signal_id) const { return ids_.count(signal_id) != 0; }
    void remember(long long signal_id) {
        ids_.insert(signal_id);
        count_.store(static_cast<long long>(ids_.size()));
    }
    void raise_last_id(long long signal_id) {
        if (signal_id > last_id_.load()) last_id_.store(signal_id);
    }
    std::size_t size() const { return ids_.size(); }
    // Up to five ids, lowest first, as "[1, 2, 3]".
    std::string first_ids_text() const {
        std::string out = "[";
        int n = 0;
        for (long long id : ids_) {
            if (n == 5) break;
            if (n++) out += ", ";
            out += std::to_string(id);
        }
        return out + "]";
    }

    // Any thread.
    long long last_id() const { return last_id_.load(); }
    long long count() const { return count_.load(); }

private:
    std::set<long long> ids_;
    std::atomic<long long> last_id_{0};
    std::atomic<long long> count_{0};
};

}  // namespace tandrel::signals
