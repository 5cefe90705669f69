#pragma once
// The work that runs on one connection, on the thread that drives it: a dedicated client's
// thread, or the caller holding the main connection. Each takes everything it needs by value
// and touches no adapter state, so a task that outlives its caller stays harmless.
#include <optional>
#include <string>
#include <vector>

#include "brokers/ibkr/mapping.h"
#include "model/trading_types.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

// Positions and account summary of the connection, by the account cache rule; none (after
// "[CACHE] Error en thread: {error}") on an error.
std::optional<CacheSnapshot> thread_refresh(tws::Connection& c, const std::string& account);

// Portfolio lines of the account as positions; on an error the lines read so far, after
// "[POSITIONS] Error en thread: {error}".
std::vector<model::Position> thread_positions(tws::Connection& c, const std::string& account);

// An order run's outcome and, after a fill, the caches as this connection sees them.
struct OrderRunOutcome {
    model::TradeExecution execution;
    std::optional<CacheSnapshot> refreshed;
};

// Completes the contract, builds and sends the order (carrying broker_ref as its orderRef when
// not empty) and waits (at most 30 s, looking at least every 0.3 s, returning as soon as the
// order is finished) for its end. The failure kind is set where the run fails: nothing sent
// (not_connected, invalid_request, temporary), refused by TWS (rejected), or sent with no end
// known (outcome_unknown).
OrderRunOutcome order_run(tws::Connection& c, const model::TradeSignal& signal, const std::string& account,
                          const std::string& broker_ref = {});

// Closes the account's stock position in the symbol with a market order (the given quantity
// when given and not zero, else the whole position; never more than the position TWS shows)
// and waits at most 30 s for the fill.
// With a fraction (0 < fraction <= 1) instead of a quantity it closes that part of the position.
struct CloseRequest {
    std::optional<double> quantity;
    std::optional<double> fraction;
    std::string broker_ref;
};
OrderRunOutcome thread_close(tws::Connection& c, const std::string& symbol, const std::string& account,
                             std::optional<double> quantity, const std::string& broker_ref = {});
OrderRunOutcome thread_close(tws::Connection& c, const std::string& symbol, const std::string& account,
                             const CloseRequest& request);

// The close quantity of a position: a fraction of it (whole shares for a whole position), else
// the requested quantity when given and not zero, capped at the position held; the whole
// position otherwise.
double capped_close_quantity(std::optional<double> requested, double position);
double close_quantity_for(const CloseRequest& request, double position);

// A contract completed by a contract-details request, with the instrument's minimum tick: the
// one of the details (remembered for the symbol), else the one remembered, else none.
struct CompletedContract {
    tws::Contract contract;
    std::optional<double> min_tick;
};
// The plain contract (with a warning) when the request fails.
CompletedContract complete_contract(tws::Connection& c, const tws::Contract& contract);
tws::Contract completed_contract(tws::Connection& c, const tws::Contract& contract);

// The success of a close of a symbol that has no position.
model::TradeExecution already_closed(const std::string& symbol);

// A short text of an execution for log lines.
std::string describe_execution(const model::TradeExecution& e);

// failure: success false, status REJECTED, the message, the failure kind, time now.
model::TradeExecution failed_execution(std::string message, model::OrderFailure failure,
                                       std::optional<std::string> order_id = std::nullopt);

}  // namespace tandrel::brokers::ibkr
