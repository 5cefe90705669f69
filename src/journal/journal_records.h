#pragma once
// The records of the journal of instructions and their line form. Each order the client sends is
// journalled as an instruction before it goes out, then its outcome, then "reported" once the
// signal server holds its execution report. One record is one line:
//     {"check":"<8 hex>","record":{...}}\n
// where check is the first 4 bytes of the SHA-256 of the record's text (the bytes between
// "record": and the closing brace), in lower-case hex. A line whose check does not match, or
// that does not end with a line break, is not a record.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/trading_types.h"
#include "platform/clock.h"

namespace tandrel::journal {

inline constexpr int kRecordVersion = 1;

enum class OutcomeKind {
    executed,     // filled (filled_quantity and fill_price say how much and at what price)
    refused,      // the broker refused the order; never send it again
    unknown,      // the order reached the broker but its fate is not known yet
    not_reached,  // the order never reached the broker (not connected, invalid before sending)
    failed,       // ended without a fill for another reason (failure_kind says which)
};

std::string_view to_text(OutcomeKind kind);
std::optional<OutcomeKind> outcome_kind_from_text(std::string_view text);
// Every outcome but unknown is final: nothing more is expected from the broker for the order.
inline bool is_final(OutcomeKind kind) { return kind != OutcomeKind::unknown; }

// Written before the order is sent.
struct InstructionRecord {
    long long signal_id = 0;
    std::string broker;  // lower-case adapter name: "ibkr", "mt5"
    model::OrderAction action = model::OrderAction::BUY;
    std::string symbol;
    double quantity = 0.0;
    std::string order_ref;  // make_order_ref(signal_id, attempt)
    platform::WallTime time{};
    // The signal's action as the engine named it ("BUY", "SHORT", "SELL_PARTIAL", ...): what the
    // order was for. Empty in records written before it was kept.
    std::string signal_action;
};

// What became of an instruction's order, or of one broker's part of it: an adapter that spans
// several brokers sends the one instruction to each of them under the same reference, and each
// broker's outcome is a record of its own (broker_part set, broker naming that broker).
struct OutcomeRecord {
    long long signal_id = 0;
    std::string broker;
    std::string order_ref;
    OutcomeKind kind = OutcomeKind::unknown;
    double filled_quantity = 0.0;
    std::optional<double> fill_price;
    std::string failure_kind;  // the order path's failure kind in text ("temporary", ...); empty when none
    std::string message;       // the outcome text as logged
    platform::WallTime time{};
    // One broker's part of a multi-broker order ("part": true in the line; absent in records
    // written before parts were kept, which are outcomes of the whole order).
    bool broker_part = false;
};

// The signal server holds the execution report of the instruction's order.
struct ReportedRecord {
    long long signal_id = 0;
    std::string broker;
    std::string order_ref;
    platform::WallTime time{};
};

using JournalRecord = std::variant<InstructionRecord, OutcomeRecord, ReportedRecord>;

long long signal_id_of(const JournalRecord& record);
const std::string& order_ref_of(const JournalRecord& record);
platform::WallTime time_of(const JournalRecord& record);

// The record's line, line break included. Texts that are not valid UTF-8 are written with the
// replacement character, so every record has a line.
std::string encode_line(const JournalRecord& record);

enum class LineProblem { none, bad_check, bad_record };

struct DecodedLine {
    std::optional<JournalRecord> record;  // set when problem is none
    LineProblem problem = LineProblem::none;
};

// Reads one line without its line break. Never throws.
DecodedLine decode_line(std::string_view line);

// Whether text could be the first bytes of a record's line (the torn tail of an append).
bool could_begin_a_line(std::string_view text);

}  // namespace tandrel::journal
