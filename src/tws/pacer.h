#pragma once
// Outbound pacing: TWS accepts at most 50 messages per second from one connection and answers
// more with errors (and, persistently, with a disconnect). The pacer admits a message only while
// fewer than the limit were admitted within the last window, so no window of that length ever
// holds more; bursts up to the limit go out at once. The limit keeps a margin under TWS's 50:
// TWS counts on its own clock, on arrival, and a burst that left us spread over a little less
// than a second can arrive bunched.
#include <cstddef>
#include <deque>

#include "platform/clock.h"

namespace tandrel::tws {

// TWS's own limit, and the one the pacer keeps by default.
inline constexpr std::size_t kTwsMaxMessagesPerSecond = 50;
inline constexpr std::size_t kPacedMessagesPerSecond = 45;

class OutboundPacer {
public:
    explicit OutboundPacer(std::size_t max_messages = kPacedMessagesPerSecond,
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
