#pragma once
// What the control API can read back about one connection: its identity, its state and every
// message that went either way (the greeting and the server's answer included).
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::sim::tws {

struct LoggedMessage {
    std::uint64_t index = 0;
    long long time_ms = 0;  // Unix milliseconds
    bool incoming = false;
    int msg_id = -1;        // -1: handshake text
    std::string name;
    std::vector<std::string> fields;
};

struct ConnectionRecord {
    static constexpr std::size_t kMaxMessages = 50000;

    std::uint64_t id = 0;
    std::string remote;
    std::string state = "handshake";  // handshake, awaiting_start_api, connected, closed, refused, rejected
    std::string client_versions;      // as the client sent them ("v100..193")
    int server_version = 0;
    int client_id = -1;
    bool stalled = false;
    std::uint64_t messages_in = 0, messages_out = 0;
    std::uint64_t dropped_from_log = 0;  // oldest entries let go beyond kMaxMessages
    std::deque<LoggedMessage> messages;

    void log(bool incoming, int msg_id, std::string name, std::vector<std::string> fields);
    nlohmann::ordered_json summary_json() const;
    // Messages with index >= since; ticks left out unless asked for.
    nlohmann::ordered_json messages_json(std::uint64_t since, bool with_ticks) const;
};

}  // namespace tandrel::sim::tws
