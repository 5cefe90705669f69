#pragma once
// What the journal's records say about each order: the records folded per broker-side id, in
// the order the instructions were first seen, and the questions the order path asks of them.
// Not thread-safe: the journal that owns it serialises access.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_records.h"

namespace tandrel::journal {

// One broker's part of an order sent to several brokers under one reference.
struct BrokerPart {
    // The latest outcome, except that once executed only a later execution replaces it.
    OutcomeRecord outcome;
    // It was executed when the signal's execution was reported: its fill is in the report.
    bool in_report = false;
};

// One order as the journal knows it.
struct InstructionState {
    long long signal_id = 0;
    std::string broker;
    std::string order_ref;
    // Missing when only later records of the order were readable (its instruction line was
    // damaged): the outcome still counts.
    std::optional<InstructionRecord> instruction;
    // What became of the order as a whole: the latest outcome of the whole order (except that
    // once executed only a later execution replaces it) or, once brokers' parts are journalled,
    // what the parts say together: executed when any part filled (their fills summed, the price
    // weighted), else unknown while any part is, else the gravest final part (refused, failed,
    // not reached).
    std::optional<OutcomeRecord> outcome;
    // The parts of a multi-broker order, one per broker, in the order they were first journalled.
    std::vector<BrokerPart> parts;
    std::optional<platform::WallTime> reported_at;
    platform::WallTime last_activity{};

    // Without a final outcome: sent or about to be sent, fate not known.
    bool is_open() const { return !outcome || !is_final(outcome->kind); }
    bool is_executed() const { return outcome && outcome->kind == OutcomeKind::executed; }
    bool is_reported() const { return reported_at.has_value(); }
    // The part of that broker, or null.
    const OutcomeRecord* part_of(std::string_view part_broker) const;
    // A broker's part whose fate is not known yet (the order as a whole may have filled on
    // another broker already).
    bool has_open_part() const;
    // The broker still has something to say of the order: the order or one of its parts is open.
    bool awaits_broker() const { return is_open() || has_open_part(); }
    // A part filled after the signal's execution was reported (it was not filled then).
    bool has_fill_after_report() const;

    // The outcome of the whole order as journalled, before parts are taken into account.
    std::optional<OutcomeRecord> whole_outcome;
};

class JournalIndex {
public:
    void apply(const JournalRecord& record);

    bool has_order_ref(std::string_view order_ref) const { return find(order_ref) != nullptr; }
    const InstructionState* find(std::string_view order_ref) const;
    // States in the order their orders were first journalled.
    const std::vector<InstructionState>& states() const { return states_; }

    // Orders the broker still has something to say of (InstructionState::awaits_broker).
    std::vector<InstructionState> open_instructions() const;
    // broker empty: by any broker; else by that broker, alone or as its part of a multi-broker order.
    bool was_executed(long long signal_id, std::string_view broker = {}) const;
    std::vector<InstructionState> instructions_of(long long signal_id) const;
    // Executed orders not reported, or with a part filled after the report.
    std::vector<InstructionState> executed_unreported() const;
    // The attempt number for the signal's next order: one above the highest journalled.
    long long next_attempt(long long signal_id) const;

    // Whether compaction keeps this order's records: open, executed but not reported, or
    // active at or after `cutoff`.
    static bool worth_keeping(const InstructionState& state, platform::WallTime cutoff);

private:
    InstructionState& state_for(const JournalRecord& record);

    std::vector<InstructionState> states_;
    std::map<std::string, std::size_t, std::less<>> by_ref_;
    std::map<long long, long long> highest_attempt_;
};

}  // namespace tandrel::journal
