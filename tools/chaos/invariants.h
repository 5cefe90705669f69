#pragma once
// The invariants a chaos session must keep, checked from the simulators' own records:
//   one-order      per signal at most one order reached TWS and was taken (filled in whole or in
//                  part, or still working); per symbol for a close-all. Orders TWS rejected, and
//                  orders cancelled without a fill, are listed but do not count.
//   no-stray-order every order TWS received belongs to a signal, on the side the signal asks for.
//   reported       every signal was reported: the server accepted an execution report for it
//                  (success, or failure); a success matches what TWS filled for it, a failure
//                  has no fill behind it.
//   one-report     the server accepted at most one success report per signal.
//   positions      the broker's positions equal what the executed signals add up to (each signal once,
//                  as its last accepted report says).
//   server-view    after the last sync the server's open trades equal the broker's positions.
//
// Orders carry no reference of the client's (it sets no orderRef). The client handles one signal
// at a time and reports each one after its orders, so an order belongs to the signal, among those
// of its symbol (or a close-all) released before it, whose execution report the client sent
// first after the order; when no report follows (the client was killed, the server unreachable),
// to the one of them released last. The plan never has two signals of one symbol in a wave.
// To add an invariant, add a function to the list in invariants.cpp.
#include <map>
#include <string>
#include <vector>

#include "chaos/plan.h"
#include "session/readback.h"

namespace tandrel::chaos {

struct ReportRecord {
    long long time_ms = 0;
    long long signal_id = 0;
    bool success = false;
    std::string action;   // the client's internal action
    std::string symbol;
    double quantity = 0;
    std::string failure_reason;
    std::string endpoint;  // report_execution or report_failed_trade
};

struct ChaosRecords {
    std::vector<tools::BrokerOrder> orders;          // every order of every TWS instance, in order
    std::map<long long, long long> released_ms;      // signal id -> when it was queued for the client
    std::vector<ReportRecord> reports;               // accepted by the server, in order
    // Every execution report the client sent (accepted or not): (moment, signal id), in order.
    std::vector<std::pair<long long, long long>> report_calls;
    std::map<std::string, double> broker_positions;  // non-zero
    std::map<std::string, double> server_positions;  // open trades, signed, summed per symbol
    bool final_sync = false;                         // the client synced after the session
};

struct Violation {
    std::string invariant;
    long long signal_id = 0;  // 0: not one signal's
    std::string detail;
    long long time_ms = 0;    // the moment the time line is centred on
};

// The orders of each signal (by the attribution above); orders of no signal under id 0.
std::map<long long, std::vector<tools::BrokerOrder>> attribute_orders(const Plan& plan, const ChaosRecords& records);

// Orders that count for "one order": taken by TWS and not cancelled or rejected without a fill.
bool order_taken(const tools::BrokerOrder& o);

std::vector<Violation> check_invariants(const Plan& plan, const ChaosRecords& records);

std::string describe_order(const tools::BrokerOrder& o);

}  // namespace tandrel::chaos
