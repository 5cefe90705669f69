#include "tws/pacer.h"

namespace tandrel::tws {

void OutboundPacer::expire(platform::SteadyTime now) {
    while (!admitted_.empty() && now - admitted_.front() >= window_) admitted_.pop_front();
}

bool OutboundPacer::try_admit(platform::SteadyTime now) {
    expire(now);
    if (admitted_.size() >= max_) return false;
    admitted_.push_back(now);
    return true;
}

platform::Duration OutboundPacer::wait_time(platform::SteadyTime now) {
    expire(now);
    if (admitted_.size() < max_) return platform::Duration::zero();
    return admitted_.front() + window_ - now;
}

}  // namespace tandrel::tws
