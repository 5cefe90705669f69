#pragma once
// What the dashboard shows: named sections of JSON ("signals", "positions", "accounts",
// "equity", "connections", "guards", "logs") that the shell fills and the page's event streams
// read. A section published with the same value as before changes nothing, so the streams send
// an event only when something changed.
//
// Threads: every call is safe from any thread. The streams wait in wait_for_change (through the
// injectable clock); the shell's feeder asks has_viewers() to do nothing while no page is open.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace tandrel::dashboard {

class ReadModel {
public:
    struct Snapshot {
        std::uint64_t version = 0;  // grows with every change
        nlohmann::json sections = nlohmann::json::object();
    };

    // Sets a section; false (and no change) when it already held this value.
    bool publish(const std::string& section, nlohmann::json value);
    Snapshot snapshot() const;
    std::uint64_t version() const;

    // Waits until the version is above `seen`, `timeout` has passed or stop is requested; true
    // when it changed.
    bool wait_for_change(std::uint64_t seen, platform::Duration timeout, std::stop_token stop = {});

    // Open event streams. The feeder collects only while there is one.
    void viewer_opened();
    void viewer_closed();
    int viewers() const;
    bool has_viewers() const { return viewers() > 0; }
    // Waits until a stream is open, `timeout` has passed or stop is requested; true when one is.
    bool wait_for_viewer(platform::Duration timeout, std::stop_token stop = {});

    // Wakes every waiter (shutdown).
    void wake_all();

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, nlohmann::json> sections_;
    std::uint64_t version_ = 0;
    int viewers_ = 0;
};

}  // namespace tandrel::dashboard
