#include "app/server_session.h"

#include "platform/log.h"

namespace tandrel::app {

ServerSession::ServerSession(SessionView& host, platform::HttpClient& http, platform::Console& console,
                             const model::MarketCalendarPort* calendar)
    : context_{host, http, console, platform::get_logger("server_session")},
      registration_(context_),
      events_(context_),
      risk_(context_),
      market_status_(context_, calendar),
      daily_summary_(context_),
      heartbeat_(context_) {}

}  // namespace tandrel::app
