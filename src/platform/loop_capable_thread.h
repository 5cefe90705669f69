#pragma once
// The per-thread "event loop" marker. A thread that may drive a TWS API connection of its own
// (the main thread, each dedicated client's thread, the poller's and the market-close
// monitor's threads) installs it at its start; the Interactive Brokers adapter looks at it to
// decide whether the calling thread may use the main connection or must take a cache.
namespace tandrel::platform {

// Marks the calling thread as loop-capable (idempotent).
void init_event_loop_for_thread();
// Removes the marker again (a thread's loop that was closed).
void close_event_loop_for_thread();
// True when the calling thread carries the marker.
bool thread_has_event_loop();

// Installs the marker for the lifetime of the object and restores the previous state after.
class ScopedLoopCapableThread {
public:
    ScopedLoopCapableThread();
    ~ScopedLoopCapableThread();
    ScopedLoopCapableThread(const ScopedLoopCapableThread&) = delete;
    ScopedLoopCapableThread& operator=(const ScopedLoopCapableThread&) = delete;

private:
    bool had_loop_;
};

}  // namespace tandrel::platform
