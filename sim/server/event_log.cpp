#include "server/event_log.h"

namespace tandrel::sim {

long long EventLog::append(Json entry) {
    const long long index = next_index();
    Json stored = Json::object();
    stored["index"] = index;
    if (entry.is_object()) {
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (it.key() != "index") stored[it.key()] = std::move(it.value());
        }
    } else {
        stored["value"] = std::move(entry);
    }
    entries_.push_back(std::move(stored));
    trim();
    return index;
}

Json EventLog::since(long long since, const std::function<bool(const Json&)>& keep) const {
    Json out = Json::array();
    long long first = since < base_ ? 0 : since - base_;
    for (std::size_t i = static_cast<std::size_t>(first); i < entries_.size(); ++i) {
        if (!keep || keep(entries_[i])) out.push_back(entries_[i]);
    }
    return out;
}

Json* EventLog::find(long long index) {
    if (index < base_ || index >= next_index()) return nullptr;
    return &entries_[static_cast<std::size_t>(index - base_)];
}

void EventLog::set_limit(std::size_t limit) {
    limit_ = limit == 0 ? 1 : limit;
    trim();
}

void EventLog::trim() {
    while (entries_.size() > limit_) {
        entries_.pop_front();
        ++base_;
    }
}

}  // namespace tandrel::sim
