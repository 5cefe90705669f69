#include "connection_record.h"

#include <chrono>

#include "platform/clock.h"
#include "protocol.h"

namespace tandrel::sim::tws {

void ConnectionRecord::log(bool incoming, int msg_id, std::string name, std::vector<std::string> fields) {
    LoggedMessage m;
    m.index = messages_in + messages_out;
    m.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    platform::clock().now_utc().time_since_epoch())
                    .count();
    m.incoming = incoming;
    m.msg_id = msg_id;
    m.name = std::move(name);
    m.fields = std::move(fields);
    (incoming ? messages_in : messages_out)++;
    messages.push_back(std::move(m));
    if (messages.size() > kMaxMessages) {
        messages.pop_front();
        ++dropped_from_log;
    }
}

nlohmann::ordered_json ConnectionRecord::summary_json() const {
    return nlohmann::ordered_json{{"id", id},
                                  {"client_id", client_id},
                                  {"state", state},
                                  {"server_version", server_version},
                                  {"client_versions", client_versions},
                                  {"remote", remote},
                                  {"stalled", stalled},
                                  {"messages_in", messages_in},
                                  {"messages_out", messages_out}};
}

nlohmann::ordered_json ConnectionRecord::messages_json(std::uint64_t since, bool with_ticks) const {
    auto list = nlohmann::ordered_json::array();
    for (const auto& m : messages) {
        if (m.index < since) continue;
        if (!with_ticks && !m.incoming &&
            (m.msg_id == out::tick_price || m.msg_id == out::tick_size || m.msg_id == out::tick_string ||
             m.msg_id == out::tick_generic))
            continue;
        list.push_back(nlohmann::ordered_json{{"index", m.index},
                                              {"time_ms", m.time_ms},
                                              {"direction", m.incoming ? "in" : "out"},
                                              {"msg_id", m.msg_id},
                                              {"name", m.name},
                                              {"fields", m.fields}});
    }
    return list;
}

}  // namespace tandrel::sim::tws
