#pragma once
// The invariants a chaos session must keep, checked from the simulators' own records:
//   one-order      per signal at most one order reached TWS and was taken (filled in whole or in
//                  part, or still working); per symbol for a close-all; a reversal's close beside
//                  its opening. Orders TWS rejected, and orders cancelled without a fill, are
//                  listed but do not count.
//   no-stray-order every referenced order TWS received belongs to a signal, on the side the
//                  signal asks for (both legs of a reversal are).
//   reported       every signal was reported: the server accepted an execution report for it
//                  (success, or failure); a success matches what TWS filled for it, a failure
//                  has no fill behind it.
//   one-report     the server accepted at most one success report per signal.
//   positions      the broker's positions equal what the executed signals add up to (each signal once,
//                  as its last accepted report says, after its reversal's close; a close-all
//                  as TWS filled its orders), with the unreferenced orders as TWS filled them.
//   server-view    after the last sync the server's open trades equal the broker's positions.
//
// Every order of the client's copy engine carries its broker-side reference in orderRef,
// "tdl-<signal id>-<attempt>", so an order belongs to the signal its reference names. An order
// without a reference is the client's own (an emergency liquidation, a market-close wave, an
// orphan close): it belongs to no signal and counts, as TWS filled it, in the positions the
// executed signals add up to. An order whose reference names no signal of the plan is stray.
//
// A signal has one order per symbol, except an opening that found the opposite position held
// (the master thought the symbol flat): the client closes that position first, then opens, and
// reports the opening alone. Such a reversal's close is told by the position TWS held just
// before it, replayed from the orders' fills in the order TWS received them.
// To add an invariant, add a function to the list in invariants.cpp.
#include <map>
#include <optional>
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

// The bucket of the orders that carry no reference.
inline constexpr long long kUnreferencedOrders = -1;

// The orders of each signal (by the attribution above); orders whose reference names no signal
// of the plan under id 0, orders without a reference under kUnreferencedOrders.
std::map<long long, std::vector<tools::BrokerOrder>> attribute_orders(const Plan& plan, const ChaosRecords& records);

// The signal id a reference names; none for anything the client would not have made.
std::optional<long long> signal_of_ref(const std::string& order_ref);

// The orders of the records that closed the position held on the other side just before them,
// for an opening signal (a reversal's first leg), by their place in records.orders.
std::vector<bool> reversal_closes(const Plan& plan, const ChaosRecords& records);

// Orders that count for "one order": taken by TWS and not cancelled or rejected without a fill.
bool order_taken(const tools::BrokerOrder& o);

std::vector<Violation> check_invariants(const Plan& plan, const ChaosRecords& records);

std::string describe_order(const tools::BrokerOrder& o);

}  // namespace tandrel::chaos
