#pragma once
// Reaching the sockets under the HTTP library, which does not hand them to its handlers.
#include <httplib.h>

namespace tandrel::sim {

// Closes the connection this request came in on, without an answer (or with the start of a
// status line when partial). The server's own write of the response then fails.
bool drop_connection(const httplib::Request& req, bool partial);

// Shuts down every accepted connection of this process on the local port, so that workers
// waiting on idle keep-alive connections end at once when the server stops.
void shutdown_connections(int local_port);

}  // namespace tandrel::sim
