/*
 * Turns the journal file into the list of signals for the current New York day. today() compares
 * the file's size and time stamp with those of the last read, parses the file again into states_
 * when either differs, and passes the cached states to signals_of_day(), which groups orders by
 * signal and folds their outcomes into one. The date filter runs on each call, so yesterday's
 * signals drop out at New York midnight even when the file has not changed.
 */
#include "dashboard/journal_signals.h"

#include <fstream>
#include <map>
#include <sstream>

#include "journal/journal_reader.h"
#include "model/trading_types.h"
#include "platform/time_zones.h"

namespace tandrel::dashboard {

using nlohmann::json;

namespace {

std::string iso_utc(platform::WallTime t) { return model::iso8601_utc(t); }

// Instruction and outcome can each be absent: texts then fall back to "", numbers to 0.0. The
// price falls back to null instead, so that an unrecorded price cannot be read as a fill at zero.
json order_entry(const journal::InstructionState& s) {
    json o = json::object();
    o["broker"] = s.broker;
    o["order_ref"] = s.order_ref;
    o["action"] = s.instruction ? std::string(model::to_text(s.instruction->action)) : "";
    o["quantity"] = s.instruction ? s.instruction->quantity : 0.0;
    o["filled"] = s.outcome ? s.outcome->filled_quantity : 0.0;
    o["fill_price"] = s.outcome && s.outcome->fill_price ? json(*s.outcome->fill_price) : json();
    o["outcome"] = s.outcome ? std::string(journal::to_text(s.outcome->kind)) : "pending";
    o["failure_kind"] = s.outcome ? s.outcome->failure_kind : "";
    o["message"] = s.outcome ? s.outcome->message : "";
    o["reported"] = s.is_reported();
    return o;
}

}  // namespace

json signals_of_day(const std::vector<journal::InstructionState>& states, platform::WallTime now) {
    const auto today = platform::local_date(platform::new_york_local(now));
    std::map<long long, json> by_signal;
    std::vector<long long> order;
    for (const journal::InstructionState& s : states) {
        const platform::WallTime first = s.instruction ? s.instruction->time : s.last_activity;
        // The day is New York's, not UTC's: an order at 02:00 UTC on 5 March belongs to 4 March,
        // 21:00 there. The filter works per order, so a signal with orders on two days shows just
        // today's.
        if (platform::local_date(platform::new_york_local(first)) != today) continue;
        auto [it, inserted] = by_signal.try_emplace(s.signal_id, json::object());
        json& signal = it->second;
        if (inserted) {
            order.push_back(s.signal_id);
            signal["signal_id"] = s.signal_id;
            signal["time"] = iso_utc(first);
            signal["action"] = s.instruction ? s.instruction->signal_action : "";
            signal["symbol"] = s.instruction ? s.instruction->symbol : "";
            signal["orders"] = json::array();
        }
        signal["orders"].push_back(order_entry(s));
    }
    json out = json::array();
    // by_signal is sorted by id, so the order of first appearance is kept apart. Each id is in the
    // list once, which makes moving its entry out safe.
    for (long long id : order) {
        json& signal = by_signal[id];
        std::string outcome;
        for (const json& o : signal["orders"]) {
            const std::string kind = o["outcome"].get<std::string>();
            if (kind == "pending" || kind == "unknown") { outcome = kind; break; }
            // Outcomes A, A, B fold to A, A, "mixed", and a further A stays "mixed" because it no
            // longer equals the running value. An undecided order ends the loop and overrides what
            // was gathered.
            outcome = outcome.empty() || outcome == kind ? kind : "mixed";
        }
        signal["outcome"] = outcome;
        out.push_back(std::move(signal));
    }
    return out;
}

json JournalSignals::today(platform::WallTime now) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    if (error) return json::array();
    const auto time = std::filesystem::last_write_time(file_, error);
    if (error) return json::array();
    if (!read_size_ || *read_size_ != size || !read_time_ || *read_time_ != time) {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const journal::JournalText read = journal::read_journal_text(text.str());
        journal::JournalIndex index;
        for (const journal::ReadRecord& r : read.records) index.apply(r.record);
        states_ = index.states();
        // Size and time were taken before the read, so a record appended meanwhile makes the next
        // call see a difference and read again.
        read_size_ = size;
        read_time_ = time;
    }
    return signals_of_day(states_, now);
}

}  // namespace tandrel::dashboard
