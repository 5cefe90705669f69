#pragma once
// What the signal paths ask of the orphan monitor. An orphan is a broker position the monitor
// winds down on its own; once the master sends a signal for its symbol the master manages it
// again, so the monitor hands it back to the server and never touches it after that.
//
// One owner at a time: the hand-back first waits for a close the monitor has in flight for the
// symbol, and a close whose outcome is still unknown holds the signal back (deferred: the poller
// takes it again at its next poll) rather than letting both sides close the same shares. The
// orphan monitor (safety/) implements it; the signal intake and the legacy path call it.
#include <optional>
#include <string>

namespace tandrel::model {

enum class OrphanHandbackOutcome {
    not_orphan,   // no orphan of the symbol: the signal goes on
    handed_back,  // the symbol's orphans left the monitor: the signal goes on
    deferred,     // a close of the monitor for the symbol has no known outcome: wait for it
};

class OrphanHandback {
public:
    virtual ~OrphanHandback() = default;
    virtual bool is_orphan(const std::string& symbol) = 0;
    // Hands every orphan of the symbol to the server; true when at least one transfer was taken
    // by the server. The orphans leave the monitor whatever the server answered.
    virtual bool transfer_to_server(const std::string& symbol, std::optional<long long> signal_id) = 0;
    virtual void update_server_contact() = 0;
    // The hand-back of a signal's symbol, after any close in flight for it has ended.
    virtual OrphanHandbackOutcome hand_back_for_signal(const std::string& symbol, long long signal_id) = 0;
};

}  // namespace tandrel::model
