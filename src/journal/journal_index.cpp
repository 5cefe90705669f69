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

}  // namespace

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
            if (state.broker.empty()) state.broker = r.broker;
            if constexpr (std::is_same_v<R, InstructionRecord>) {
                state.instruction = r;
                state.signal_id = r.signal_id;
                state.broker = r.broker;
            } else if constexpr (std::is_same_v<R, OutcomeRecord>) {
                // An execution is a fact of the broker's: no later outcome makes it unexecuted
                // (that would let the signal be sent again). A later execution updates the fill.
                if (!state.is_executed() || r.kind == OutcomeKind::executed) state.outcome = r;
            } else {
                state.reported_at = r.time;
            }
        },
        record);
}

const InstructionState* JournalIndex::find(std::string_view order_ref) const {
    const auto it = by_ref_.find(order_ref);
    return it == by_ref_.end() ? nullptr : &states_[it->second];
}

std::vector<InstructionState> JournalIndex::open_instructions() const {
    return select(states_, [](const InstructionState& s) { return s.is_open(); });
}

bool JournalIndex::was_executed(long long signal_id, std::string_view broker) const {
    return std::any_of(states_.begin(), states_.end(), [&](const InstructionState& s) {
        return s.signal_id == signal_id && (broker.empty() || s.broker == broker) && s.is_executed();
    });
}

std::vector<InstructionState> JournalIndex::instructions_of(long long signal_id) const {
    return select(states_, [signal_id](const InstructionState& s) { return s.signal_id == signal_id; });
}

std::vector<InstructionState> JournalIndex::executed_unreported() const {
    return select(states_, [](const InstructionState& s) { return s.is_executed() && !s.is_reported(); });
}

long long JournalIndex::next_attempt(long long signal_id) const {
    const auto it = highest_attempt_.find(signal_id);
    return it == highest_attempt_.end() ? 1 : it->second + 1;
}

bool JournalIndex::worth_keeping(const InstructionState& state, platform::WallTime cutoff) {
    if (state.is_open()) return true;
    if (state.is_executed() && !state.is_reported()) return true;
    return state.last_activity >= cutoff;
}

}  // namespace tandrel::journal
