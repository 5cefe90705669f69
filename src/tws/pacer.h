#pragma once
// Outbound pacing: TWS accepts at most 50 messages per second from one connection and answers
// more with errors (and, persistently, with a disconnect). The pacer admits a message only while
// fewer than the limit were admitted within the last window, so no window of that length ever
// holds more; bursts up to the limit go out at once.
#include <cstddef>
#include <deque>

#include "platform/clock.h"

namespace tandrel::tws {

class OutboundPacer {
public:
    explicit OutboundPacer(std::size_t max_messages = 50,
                           platform::Duration window = std::chrono::seconds(1))
        : max_(max_messages), window_(window) {}

    // Admits one message at `now` when the window has room.
    bool try_admit(platform::SteadyTime now);
    // Time from `now` until the next message can be admitted (zero when it can be now).
    platform::Duration wait_time(platform::SteadyTime now);

private:
    void expire(platform::SteadyTime now);

    std::size_t max_;
    platform::Duration window_;
    std::deque<platform::SteadyTime> admitted_;
};

}  // namespace tandrel::tws
