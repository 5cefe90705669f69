#include "journal/journal_index.h"

#include <algorithm>

#include "journal/order_ref.h"

namespace tandrel::journal {

namespace {

template <class Pred>
std::vector<InstructionState> select(const std::vector<InstructionState>& states, Pred pred) {
    std::vector<InstructionState> out;
    std::copy_if(states.begin(), states.end(), std::back_inserter(out), pred);
    return out;
}

// Final parts by how far they bind: a refusal is final for good, another failure may be tried
// again, an order that never reached its broker leaves nothing behind.
int final_rank(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::refused: return 3;
        case OutcomeKind::failed: return 2;
        case OutcomeKind::not_reached: return 1;
        default: return 0;
    }
}

// What the parts say of the order together (see InstructionState::outcome).
OutcomeRecord combined_outcome(const InstructionState& state) {
    OutcomeRecord out;
    out.signal_id = state.signal_id;
    out.broker = state.broker;
    out.order_ref = state.order_ref;
    double filled = 0.0;
    double weighted = 0.0;
    double priced = 0.0;
    std::string message;
    const OutcomeRecord* open = nullptr;
    const OutcomeRecord* gravest = nullptr;
    for (const BrokerPart& part : state.parts) {
        const OutcomeRecord& o = part.outcome;
        out.time = std::max(out.time, o.time);
        if (!message.empty()) message += "; ";
        message += o.broker + ": " + std::string(to_text(o.kind));
        if (o.kind == OutcomeKind::executed) {
            filled += o.filled_quantity;
            if (o.fill_price) {
                weighted += *o.fill_price * o.filled_quantity;
                priced += o.filled_quantity;
            }
        } else if (o.kind == OutcomeKind::unknown) {
            open = open ? open : &o;
        } else if (!gravest || final_rank(o.kind) > final_rank(gravest->kind)) {
            gravest = &o;
        }
    }
    const bool some_filled = std::any_of(state.parts.begin(), state.parts.end(),
                                         [](const BrokerPart& p) { return p.outcome.kind == OutcomeKind::executed; });
    out.message = message;
    if (some_filled) {
        out.kind = OutcomeKind::executed;
        out.filled_quantity = filled;
        if (priced > 0.0) out.fill_price = weighted / priced;
    } else if (open) {
        out.kind = OutcomeKind::unknown;
        out.failure_kind = open->failure_kind;
    } else {
        out.kind = gravest->kind;
        out.failure_kind = gravest->failure_kind;
    }
    return out;
}

// A later outcome replaces an earlier one, except that an execution is a fact of the broker's:
// no later outcome makes it unexecuted (that would let the signal be sent again). A later
// execution updates the fill.
void keep_latest(std::optional<OutcomeRecord>& kept, const OutcomeRecord& next) {
    if (!kept || kept->kind != OutcomeKind::executed || next.kind == OutcomeKind::executed) kept = next;
}

}  // namespace

const OutcomeRecord* InstructionState::part_of(std::string_view part_broker) const {
    for (const BrokerPart& part : parts) {
        if (part.outcome.broker == part_broker) return &part.outcome;
    }
    return nullptr;
}

bool InstructionState::has_open_part() const {
    return std::any_of(parts.begin(), parts.end(),
                       [](const BrokerPart& p) { return p.outcome.kind == OutcomeKind::unknown; });
}

bool InstructionState::has_fill_after_report() const {
    return is_reported() && std::any_of(parts.begin(), parts.end(), [](const BrokerPart& p) {
               return p.outcome.kind == OutcomeKind::executed && !p.in_report;
           });
}

InstructionState& JournalIndex::state_for(const JournalRecord& record) {
    const std::string& ref = order_ref_of(record);
    if (const auto it = by_ref_.find(ref); it != by_ref_.end()) return states_[it->second];
    by_ref_.emplace(ref, states_.size());
    InstructionState& state = states_.emplace_back();
    state.signal_id = signal_id_of(record);
    state.order_ref = ref;
    if (const auto parsed = parse_order_ref(ref)) {
        long long& highest = highest_attempt_[parsed->signal_id];
        highest = std::max(highest, parsed->attempt);
    }
    return state;
}

void JournalIndex::apply(const JournalRecord& record) {
    InstructionState& state = state_for(record);
    state.last_activity = std::max(state.last_activity, time_of(record));
    std::visit(
        [&state](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, OutcomeRecord>) {
                if (state.broker.empty() && !r.broker_part) state.broker = r.broker;
            } else if (state.broker.empty()) {
                state.broker = r.broker;
            }
            if constexpr (std::is_same_v<R, InstructionRecord>) {
                state.instruction = r;
                state.signal_id = r.signal_id;
                state.broker = r.broker;
            } else if constexpr (std::is_same_v<R, OutcomeRecord>) {
                if (r.broker_part) {
                    auto it = std::find_if(state.parts.begin(), state.parts.end(),
                                           [&r](const BrokerPart& p) { return p.outcome.broker == r.broker; });
                    if (it == state.parts.end()) {
                        state.parts.push_back({r, false});
                    } else {
                        std::optional<OutcomeRecord> kept = it->outcome;
                        keep_latest(kept, r);
                        it->outcome = *kept;
                    }
                } else {
                    keep_latest(state.whole_outcome, r);
                }
                state.outcome = state.whole_outcome;
                if (!state.parts.empty()) {
                    // The parts are the broker's own word on each of its orders; an execution of
                    // the whole stays one all the same.
                    const OutcomeRecord combined = combined_outcome(state);
                    if (!state.is_executed() || combined.kind == OutcomeKind::executed) state.outcome = combined;
                }
            } else {
                state.reported_at = r.time;
                for (BrokerPart& part : state.parts) {
                    if (part.outcome.kind == OutcomeKind::executed) part.in_report = true;
                }
            }
        },
        record);
}

const InstructionState* JournalIndex::find(std::string_view order_ref) const {
    const auto it = by_ref_.find(order_ref);
    return it == by_ref_.end() ? nullptr : &states_[it->second];
}

std::vector<InstructionState> JournalIndex::open_instructions() const {
    return select(states_, [](const InstructionState& s) { return s.awaits_broker(); });
}

bool JournalIndex::was_executed(long long signal_id, std::string_view broker) const {
    return std::any_of(states_.begin(), states_.end(), [&](const InstructionState& s) {
        if (s.signal_id != signal_id || !s.is_executed()) return false;
        if (broker.empty() || s.broker == broker) return true;
        const OutcomeRecord* part = s.part_of(broker);
        return part && part->kind == OutcomeKind::executed;
    });
}

std::vector<InstructionState> JournalIndex::instructions_of(long long signal_id) const {
    return select(states_, [signal_id](const InstructionState& s) { return s.signal_id == signal_id; });
}

std::vector<InstructionState> JournalIndex::executed_unreported() const {
    return select(states_, [](const InstructionState& s) {
        return s.is_executed() && (!s.is_reported() || s.has_fill_after_report());
    });
}

long long JournalIndex::next_attempt(long long signal_id) const {
    const auto it = highest_attempt_.find(signal_id);
    return it == highest_attempt_.end() ? 1 : it->second + 1;
}

bool JournalIndex::worth_keeping(const InstructionState& state, platform::WallTime cutoff) {
    if (state.awaits_broker()) return true;
    if (state.is_executed() && (!state.is_reported() || state.has_fill_after_report())) return true;
    return state.last_activity >= cutoff;
}

}  // namespace tandrel::journal
