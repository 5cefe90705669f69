#include "platform/loop_capable_thread.h"

namespace tandrel::platform {
namespace {
thread_local bool t_has_event_loop = false;
}

void init_event_loop_for_thread() { t_has_event_loop = true; }
void close_event_loop_for_thread() { t_has_event_loop = false; }
bool thread_has_event_loop() { return t_has_event_loop; }

ScopedLoopCapableThread::ScopedLoopCapableThread() : had_loop_(t_has_event_loop) { t_has_event_loop = true; }
ScopedLoopCapableThread::~ScopedLoopCapableThread() { t_has_event_loop = had_loop_; }

}  // namespace tandrel::platform
