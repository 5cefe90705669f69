#pragma once
// A test-only fault: the next placeOrder counts twice, as if the client had sent it twice. A
// second, identical order is created under a fresh order id of the same client and works (and
// fills) like the first; GET /orders lists both. Exists so that the chaos session's checker can
// be shown to catch a double order.
//
//   POST /faults/duplicate-next-order   {"count"?: n (default 1, 0 disarms)}
namespace httplib {
class Server;
}

namespace tandrel::sim::tws {

class Simulator;

void add_duplicate_order_route(httplib::Server& server, Simulator& sim);

}  // namespace tandrel::sim::tws
