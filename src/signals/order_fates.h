#pragma once
// What the broker says became of the engine's orders whose outcome the journal does not know:
// asked by reference before the first poll (model::OrderFateLookup), and told later when such an
// order settles (model::OrderSettlements). Each answer is written to the journal once, only for
// an order the journal still holds as open; the intake then books the signal.
//
// Threads: the adapter calls the listener on its own thread; the listener only queues the event
// (under the inbox's lock, held for the push alone) and the loop's thread takes the queue at the
// start of each poll. Everything else runs on the loop's thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "journal/instruction_journal.h"
#include "model/broker_adapter.h"
#include "model/order_tracking.h"

namespace tandrel::signals {

// The journal's outcome for what the broker says of an order; none while it is still working.
std::optional<journal::NewOutcome> outcome_of_fate(const model::BrokerOrderFate& fate);

class OrderFates {
public:
    OrderFates(model::BrokerAdapter& broker, journal::InstructionJournal& journal);
    ~OrderFates();
    OrderFates(const OrderFates&) = delete;
    OrderFates& operator=(const OrderFates&) = delete;

    // Start-up: every journalled order without a final outcome is asked of the broker. An order
    // the broker cannot answer for stays unknown and is not sent again. With a multi-broker
    // adapter each broker whose part is not final is asked for its own part
    // (model::PerBrokerOrderFates), and each answer is booked as that broker's part.
    void resolve_open_instructions();
    // Registers for settlements when the adapter offers them (once).
    void listen();
    // The settlements handed over since the last call, written to the journal; the signals whose
    // open orders became final, in the order they settled.
    std::vector<long long> take_settled();

private:
    class Inbox;
    // Writes what the broker says of an open order; true when the order became final.
    bool apply(const model::BrokerOrderFate& fate);
    // Asks every broker of a multi-broker adapter for its part of the order; true when a part
    // became final.
    bool resolve_on_each_broker(model::PerBrokerOrderFates& lookup, const journal::InstructionState& order);

    model::BrokerAdapter& broker_;
    journal::InstructionJournal& journal_;
    std::shared_ptr<Inbox> inbox_;
    model::OrderSettlements* settlements_ = nullptr;  // set once listening
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::signals
