#pragma once
// The one way the engine's orders reach the broker. Every order of a signal is journalled before
// it is sent (signal id, broker, side, quantity, broker-side reference) and its outcome after;
// it carries the reference journal::make_order_ref(signal id, attempt) when the adapter offers
// model::ReferencedOrders, else it goes through the adapter's plain calls. With a multi-broker
// adapter the instruction is journalled once under the adapter's name (the one order the engine
// gave it, "multi") and the outcome once per broker that was sent the order ("ibkr", "mt5"), so
// that each broker's part is reconciled on its own. An order whose instruction cannot be
// journalled is not sent (a temporary failure: nothing reached the broker).
//
// Owner: SignalPoller; used by the opening and closing parts on the loop's thread. The intake
// names the signal whose orders follow (begin_signal) and reads back what became of them.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "journal/instruction_journal.h"
#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "model/order_result.h"
#include "model/order_tracking.h"

namespace tandrel::signals {

inline constexpr const char* kJournalUnavailable = "Diario de ordenes no disponible";
// The broker of the instructions given to a multi-broker adapter; their parts name each broker.
inline constexpr const char* kMultiBrokerJournalName = "multi";

// What the journal keeps of an order's outcome.
journal::OutcomeKind journal_outcome_of(bool success, model::OrderFailure failure, const std::string& message);

class OrderRoute {
public:
    OrderRoute(model::BrokerAdapter& broker, journal::InstructionJournal& journal);

    // The signal whose orders follow, and its action as the engine names it ("BUY", "SHORT",
    // ...), journalled with each order; 0 (or end_signal): orders go out without a reference and
    // are not journalled.
    void begin_signal(long long signal_id, std::string signal_action = {});
    void end_signal() { begin_signal(0); }

    model::OrderResult place(const std::string& symbol, const std::string& side, double quantity,
                             const std::string& order_type, std::optional<double> limit_price,
                             const model::PlaceOrderExtras& extras);
    // The whole position (no quantity) or that many units. side: the order's side (SELL closes a
    // long); expected_quantity: what the close should take, as journalled.
    model::TradeExecution close(const std::string& symbol, std::optional<double> quantity, model::OrderAction side,
                                double expected_quantity);
    // That fraction of each broker's position (model::PartialCloser).
    model::TradeExecution close_partial(const std::string& symbol, double fraction, double expected_quantity);

    // The references of the current signal's orders sent so far whose outcome is not known.
    const std::vector<std::string>& unknown_refs() const { return unknown_refs_; }

    journal::InstructionJournal& journal() { return journal_; }

private:
    // The reference of the next order, journalled; none with *error set when it cannot be.
    std::optional<std::string> journal_instruction(model::OrderAction side, const std::string& symbol, double quantity,
                                                   std::string* error);
    // One outcome record (of the whole order, or of part_broker's part); returns its kind.
    journal::OutcomeKind journal_outcome(const std::string& ref, bool success, model::OrderFailure failure,
                                         double filled, std::optional<double> price, const std::string& message,
                                         const std::string& part_broker);
    // The order's outcome: one record per broker part when the adapter reports parts, else one.
    void journal_outcomes(const std::string& ref, bool success, model::OrderFailure failure, double filled,
                          std::optional<double> price, const std::string& message,
                          const std::vector<model::BrokerFill>& parts);
    // The parts of an order whose call raised: none from a single adapter, else an unknown part
    // on each broker the adapter holds.
    std::vector<model::BrokerFill> parts_on_raise(const std::string& why) const;
    template <class Result, class Send>
    Result send(model::OrderAction side, const std::string& symbol, double quantity, Send send_order);

    model::BrokerAdapter& broker_;
    journal::InstructionJournal& journal_;
    model::ReferencedOrders* referenced_;
    bool spans_brokers_;  // a multi-broker adapter: one instruction, one order per broker
    std::string broker_name_;
    std::shared_ptr<spdlog::logger> log_;
    long long signal_id_ = 0;
    std::string signal_action_;
    // The highest attempt used per signal in this run: the floor of the next one (a journal that
    // keeps nothing would give 1 every time).
    std::map<long long, long long> attempts_used_;
    std::vector<std::string> unknown_refs_;
};

}  // namespace tandrel::signals
