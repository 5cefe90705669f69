#pragma once
// The faults a chaos session injects, one entry each. A kind injects its fault at once and may
// return how to heal it (after a time of its own, or when the wave is over). To add a kind, add
// one entry to the table in fault_kinds.cpp: a name, a line of what it does, whether the client
// survives it today (the CI seeds use only those), and the injection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "session/trading_session.h"

namespace tandrel::chaos {

// What a fault can reach: the session (simulators, relay, client) and the session's own notes.
struct FaultContext {
    tools::TradingSession& session;
    double time_scale = 1.0;
    // Called before anything the TWS simulator recorded is lost (its restart).
    std::function<void()> save_tws_records;
};

struct InjectedFault {
    std::string what;                 // the time line's text: what was done
    std::function<void()> heal;       // empty: nothing to undo
    std::optional<double> heal_after_s;  // none: heal when the wave is over
    std::string healed_what;          // the time line's text when healed
    bool client_down = false;         // the client is not running until healed
};

struct FaultKind {
    std::string name;
    std::string description;
    bool survived_today = false;  // the client passes every invariant with it (the CI seeds)
    std::function<InjectedFault(FaultContext&, std::mt19937&)> inject;
};

const std::vector<FaultKind>& fault_kinds();
std::optional<std::size_t> fault_kind_index(const std::string& name);
// The kinds the client survives today.
std::vector<std::size_t> surviving_fault_kinds();

}  // namespace tandrel::chaos
