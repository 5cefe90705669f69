#pragma once
// Reaching the sockets under the HTTP library, which does not hand them to its handlers.
#include <string>

#include <httplib.h>

namespace tandrel::sim {

// Closes the connection this request came in on after sending `first_bytes` (nothing, the start
// of a status line, or an answer cut short). The server's own write of the response then fails.
bool drop_connection(const httplib::Request& req, const std::string& first_bytes = {});

// Closes every accepted connection on the local port, idle or in the middle of a request, as a
// restarted server would, except the one `own` (the request asking for it) came in on, which
// carries its answer. Returns how many were closed.
int close_connections(int local_port, const httplib::Request& own);

// Shuts down every accepted connection of this process on the local port, so that workers
// waiting on idle keep-alive connections end at once when the server stops.
void shutdown_connections(int local_port);

}  // namespace tandrel::sim
