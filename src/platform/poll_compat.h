#pragma once
// poll() and ppoll() on sockets, the same on Linux and Windows (where WSAPoll serves, with the
// wait rounded up to whole milliseconds so that a wait never ends early).
#ifdef _WIN32
#include <winsock2.h>

#include <ctime>

using nfds_t = unsigned long;

inline int ppoll(pollfd* fds, nfds_t count, const timespec* wait, const void* /*sigmask*/) {
    int ms = -1;
    if (wait) {
        const long long total = static_cast<long long>(wait->tv_sec) * 1000 + (wait->tv_nsec + 999999) / 1000000;
        ms = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
    }
    return ::WSAPoll(fds, count, ms);
}
#else
#include <poll.h>
#endif
