// The trading calendar seen by the engine: opens and closes as the simulator's clock passes
// them (by itself or moved through the control API), and what they do to orders and feeds.
#include "engine.h"
#include "messages.h"
#include "protocol.h"

namespace tandrel::sim::tws {

SessionPhase Engine::phase() const {
    if (!cfg_.realism.trading_hours) return SessionPhase::regular;
    return phase_at(time());
}

SysSeconds Engine::time() const { return replay_time_ ? *replay_time_ : clock_.now_seconds(); }

void Engine::sync_session() {
    const SysSeconds now = clock_.now_seconds();
    // Every open and close passed since the last look happens, in order, at its own time.
    for (const SessionBoundary& b : boundaries_between(session_checked_, now)) {
        replay_time_ = b.at;
        on_boundary(b);
    }
    replay_time_.reset();
    session_checked_ = now;
    // The clock may also have gone back, or the hours been switched: settle at the present.
    orders_.on_session_change();
    update_frozen_feeds();
    if (schedule_session_) {
        const auto next = next_boundary(now);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            SimClock::TimePoint(next.at) - clock_.now());
        // Capped so a long wait is looked at again now and then; the event is never missed.
        schedule_session_(std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(3600 * 1000)));
    }
}

void Engine::on_boundary(const SessionBoundary& b) {
    if (!cfg_.realism.trading_hours) return;
    switch (b.event) {
        case SessionEvent::extended_open:
        case SessionEvent::regular_open:
            orders_.on_session_change();
            break;
        case SessionEvent::regular_close:
            orders_.expire_day_orders(false);
            break;
        case SessionEvent::extended_close:
            orders_.expire_day_orders(true);
            break;
    }
    update_frozen_feeds();
}

void Engine::update_frozen_feeds() {
    const bool closed = phase() != SessionPhase::regular;
    for (MktSub& sub : mkt_subs_) {
        const bool frozen_type = sub.wanted == md_type::frozen || sub.wanted == md_type::delayed_frozen;
        const bool freeze = closed && frozen_type;
        if (freeze == sub.frozen) continue;
        sub.frozen = freeze;
        ClientLink* link = link_by_id(sub.link);
        const Instrument* ins = market_.find(sub.symbol);
        if (!link || !ins) continue;
        if (freeze) {
            // The last values stay; the feed stops until the open.
            link->send(msg_market_data_type(sub.req_id, sub.delayed ? md_type::delayed_frozen : md_type::frozen));
        } else {
            link->send(msg_market_data_type(sub.req_id, sub.delayed ? md_type::delayed : md_type::live));
            if (ticks_for(*ins)) send_ticks(*link, sub, *ins, true);
        }
    }
}

nlohmann::ordered_json Engine::clock_json() const {
    const SysSeconds now = clock_.now_seconds();
    const SessionPhase p = phase_at(now);
    nlohmann::ordered_json j{{"time", iso_utc(now)},
                             {"unix", now.time_since_epoch().count()},
                             {"unix_ms", clock_.now().time_since_epoch().count()},
                             {"new_york", new_york_text(now)},
                             {"phase", phase_name(p)},
                             {"trading_day", is_trading_day(new_york_day(now))},
                             {"early_close", is_early_close(new_york_day(now))},
                             {"next_open", new_york_text(next_regular_open(now))},
                             {"trading_hours", cfg_.realism.trading_hours}};
    return j;
}

}  // namespace tandrel::sim::tws
