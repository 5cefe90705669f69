#pragma once
// One chaos session: the plan's waves of master signals played against the real client on both
// simulators, the plan's faults injected at their moments, and at the end a restart of the
// client (its start-up sync is the last sync) and the check of the invariants.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "chaos/fault_kinds.h"
#include "chaos/invariants.h"
#include "chaos/plan.h"

namespace tandrel::chaos {

struct ChaosOptions {
    std::filesystem::path bin_dir;
    std::vector<std::filesystem::path> terms_dirs;
    std::uint64_t seed = 1;
    int signals = 24;
    std::vector<std::size_t> fault_kinds;  // indexes into fault_kinds(); empty: no faults
    double fault_rate = 0.5;
    double time_scale = 1.0;               // fault durations and waits between waves
    double wave_timeout_s = 50;            // longest wait for a wave's reports (real seconds)
    // A TWS fault injected before the session starts, armed for the first order (the checker's
    // own test uses POST /faults/duplicate-next-order).
    std::string tws_fault_path;
    std::function<void(const std::string&)> note;      // progress lines
    std::function<void(std::string_view)> console_echo; // the client's console
    const std::atomic<bool>* stop = nullptr;          // Ctrl+C: ends the session early
};

struct TimelineEvent {
    long long time_ms = 0;
    std::string text;
    std::string symbol;     // empty: not one symbol's
    long long signal_id = 0;
};

struct ChaosResult {
    Plan plan;
    ChaosRecords records;
    std::vector<Violation> violations;
    std::vector<TimelineEvent> timeline;
    std::map<std::string, int> faults_injected;  // per kind
    std::size_t signals_sent = 0;
    bool interrupted = false;
    std::filesystem::path folder;
    long long started_ms = 0;
    double seconds = 0;
};

// Throws std::runtime_error when the session cannot be set up (a simulator or the client does
// not start).
ChaosResult run_chaos(const ChaosOptions& options, bool keep_folder);

// The report: one block per violated invariant (signal, seed, time line), then the totals.
std::string render_result(const ChaosOptions& options, const ChaosResult& result);

}  // namespace tandrel::chaos
