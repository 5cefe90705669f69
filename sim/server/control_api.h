#pragma once
// The control API under /_control: scripts the simulator and reads back what it received.
// The client never calls it; its requests are not in the request log.
#include <optional>

#include <httplib.h>

#include "server/call.h"
#include "server/sim_clock.h"
#include "server/state.h"

namespace tandrel::sim {

struct ControlContext {
    State& state;
    SimClock& clock;
    const std::optional<Json>& initial_scenario;  // given at start, re-applied by reset on request
    int port;
};

// `path` is the part after "/_control". The caller holds the state lock.
Reply handle_control(const httplib::Request& req, const std::string& path, ControlContext& ctx);

}  // namespace tandrel::sim
