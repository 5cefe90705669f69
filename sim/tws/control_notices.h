#pragma once
// POST /notices of the control API: sends one TWS error message (code, text, id) to a client,
// as TWS sends its warnings, notices and refusals.
namespace httplib {
class Server;
}

namespace tandrel::sim::tws {

class Simulator;

void add_notice_routes(httplib::Server& server, Simulator& sim);

}  // namespace tandrel::sim::tws
