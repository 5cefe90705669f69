#include "pacing.h"

#include <algorithm>

namespace tandrel::sim::tws {

MessageRateMeter::Result MessageRateMeter::on_message(const PacingConfig& cfg,
                                                      std::chrono::steady_clock::time_point now) {
    using std::chrono::seconds;
    window_.push_back(now);
    while (!window_.empty() && now - window_.front() >= seconds(1)) window_.pop_front();
    Result r;
    r.received = static_cast<int>(window_.size());
    if (!cfg.enabled || r.received <= cfg.max_messages_per_second) {
        // A second without a violation ends the run.
        if (in_violation_ && now - last_violation_ >= seconds(1)) in_violation_ = false;
        return r;
    }
    if (!in_violation_ || now - last_violation_ >= seconds(1)) {
        in_violation_ = true;
        violation_since_ = now;
        last_warning_ = {};
    }
    last_violation_ = now;
    if (cfg.disconnect_after_seconds > 0 && now - violation_since_ >= seconds(cfg.disconnect_after_seconds)) {
        r.verdict = Verdict::disconnect;
        return r;
    }
    if (last_warning_ == std::chrono::steady_clock::time_point{} || now - last_warning_ >= seconds(1)) {
        last_warning_ = now;
        r.verdict = Verdict::exceeded;
    } else {
        r.verdict = Verdict::exceeded_quietly;
    }
    return r;
}

std::string HistoryPacer::on_request(const PacingConfig& cfg, const HistoryRequestKey& key, long long now_ms) {
    if (!cfg.history_enabled) return {};
    const long long keep_ms = 1000LL * std::max({cfg.history_window_seconds, cfg.history_identical_seconds,
                                                 cfg.history_same_contract_seconds});
    while (!recent_.empty() && now_ms - recent_.front().at_ms >= keep_ms) recent_.pop_front();

    std::string broken;
    // BID_ASK requests count twice, as IB counts them.
    const int weight = key.what_to_show == "BID_ASK" ? 2 : 1;
    int in_window = weight;
    int same_contract = 1;
    for (const Entry& e : recent_) {
        const long long age = now_ms - e.at_ms;
        if (age < 1000LL * cfg.history_window_seconds) in_window += e.key.what_to_show == "BID_ASK" ? 2 : 1;
        const bool same = e.key.contract == key.contract && e.key.what_to_show == key.what_to_show;
        if (same && age < 1000LL * cfg.history_same_contract_seconds) ++same_contract;
        if (same && e.key.rest == key.rest && age < 1000LL * cfg.history_identical_seconds && broken.empty())
            broken = "identical request within " + std::to_string(cfg.history_identical_seconds) + " s";
    }
    if (broken.empty() && same_contract > cfg.history_same_contract_max)
        broken = std::to_string(same_contract) + " requests for one contract within " +
                 std::to_string(cfg.history_same_contract_seconds) + " s";
    if (broken.empty() && in_window > cfg.history_max_requests)
        broken = std::to_string(in_window) + " requests within " + std::to_string(cfg.history_window_seconds) + " s";
    recent_.push_back({now_ms, key});
    return broken;
}

}  // namespace tandrel::sim::tws
