#pragma once
// The journal of instructions: the order path writes an instruction before it sends an order and
// its outcome after, so that after a crash the client knows which signals reached a broker and
// what became of them. Two stores behind one interface: the file journal in the data folder and
// a null journal that keeps nothing (tests and adapters without a data folder).
//
// Every record call returns only once the record is on the disk; it returns an empty text on
// success, else the reason, and then nothing was journalled (an order whose instruction could
// not be journalled must not be sent). The time of a record is taken from platform::clock().
// All calls are safe from several threads; the journal's lock is held only around its own file
// and memory, never around a broker or server call.
//
// How the order path uses it:
//   start-up, before the first poll: open_instruction_journal(data folder); for every
//     open_instructions() entry ask the broker by its order_ref and record_outcome what it says
//     (still working: leave it open and track it); for every executed_unreported() entry send
//     the report, then record_reported.
//   before executing a signal: was_executed(signal id) -> never send it again; an open
//     instruction of the signal -> its outcome is not known yet, do not send it again either.
//   before each order: ref = make_order_ref(id, next_attempt(id)); record_instruction; send only
//     if it returned no error, with ref in the order (TWS orderRef, MT5 comment).
//   after each order, and for late order events: record_outcome with the typed outcome.
//   once the server has the execution report: record_reported.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_index.h"
#include "journal/journal_records.h"

namespace tandrel::journal {

// What the caller says about an order about to be sent (the journal stamps the time).
struct NewInstruction {
    long long signal_id = 0;
    std::string broker;
    model::OrderAction action = model::OrderAction::BUY;
    std::string symbol;
    double quantity = 0.0;
    std::string order_ref;  // make_order_ref(signal_id, next_attempt(signal_id))
    std::string signal_action;  // the signal's action as the engine names it ("BUY", "SHORT", ...)
};

// What became of it.
struct NewOutcome {
    std::string order_ref;
    OutcomeKind kind = OutcomeKind::unknown;
    double filled_quantity = 0.0;
    std::optional<double> fill_price;
    std::string failure_kind;
    std::string message;
    // Empty: the outcome of the whole order. A broker's name ("ibkr", "mt5"): that broker's part
    // of an order a multi-broker adapter sent to several brokers under the one reference.
    std::string broker;
};

class InstructionJournal {
public:
    virtual ~InstructionJournal() = default;

    // Refused when the reference is malformed, already journalled, or the quantity not finite.
    virtual std::string record_instruction(const NewInstruction& instruction) = 0;
    // Refused when the reference was never journalled. A later outcome replaces an earlier one
    // (unknown, then executed once the broker has told).
    virtual std::string record_outcome(const NewOutcome& outcome) = 0;
    // The signal server holds the report of this order. Refused for an unknown reference.
    virtual std::string record_reported(std::string_view order_ref) = 0;

    // Orders without a final outcome (none yet, or unknown): reconcile them with the broker by
    // their reference at start-up, before the first poll.
    virtual std::vector<InstructionState> open_instructions() const = 0;
    // Whether an order of the signal was executed; broker empty: by any broker.
    virtual bool was_executed(long long signal_id, std::string_view broker = {}) const = 0;
    // Every order of the signal, first journalled first, with its latest outcome.
    virtual std::vector<InstructionState> instructions_of(long long signal_id) const = 0;
    // Executed orders whose report the server does not hold yet.
    virtual std::vector<InstructionState> executed_unreported() const = 0;
    // The attempt number for the signal's next order reference.
    virtual long long next_attempt(long long signal_id) const = 0;
    // Whether it keeps orders at all (a file journal with records): then a signal it has no
    // order of was never sent by this client, since every order is journalled before it goes.
    virtual bool holds_orders() const = 0;
};

// The file and the folder of the journal in a data folder:
// <data folder>/journal/instructions.jsonl.
inline constexpr std::string_view kJournalFolderName = "journal";
inline constexpr std::string_view kJournalFileName = "instructions.jsonl";
std::filesystem::path journal_file_path(const std::filesystem::path& data_folder);

// Finished orders are kept this long after their last record, like the logs.
inline constexpr int kJournalRetentionDays = 30;

struct OpenedJournal {
    std::unique_ptr<InstructionJournal> journal;  // null when error is set
    std::string error;
};

// The file journal of data_folder (read, compacted and opened for appending), or the null
// journal when data_folder is empty. A file journal that cannot be opened gives an error and no
// journal: the caller must not send orders it cannot journal.
OpenedJournal open_instruction_journal(const std::filesystem::path& data_folder);

// Journals nothing: every record call succeeds, every question has the empty answer.
class NullJournal final : public InstructionJournal {
public:
    std::string record_instruction(const NewInstruction&) override { return {}; }
    std::string record_outcome(const NewOutcome&) override { return {}; }
    std::string record_reported(std::string_view) override { return {}; }
    std::vector<InstructionState> open_instructions() const override { return {}; }
    bool was_executed(long long, std::string_view) const override { return false; }
    std::vector<InstructionState> instructions_of(long long) const override { return {}; }
    std::vector<InstructionState> executed_unreported() const override { return {}; }
    long long next_attempt(long long) const override { return 1; }
    bool holds_orders() const override { return false; }
};

// Stands for a journal that could not be opened: every instruction is refused with the reason, so
// no order is sent that the client could not account for after a crash.
class UnavailableJournal final : public InstructionJournal {
public:
    explicit UnavailableJournal(std::string reason) : reason_(std::move(reason)) {}
    std::string record_instruction(const NewInstruction&) override { return reason_; }
    std::string record_outcome(const NewOutcome&) override { return reason_; }
    std::string record_reported(std::string_view) override { return reason_; }
    std::vector<InstructionState> open_instructions() const override { return {}; }
    bool was_executed(long long, std::string_view) const override { return false; }
    std::vector<InstructionState> instructions_of(long long) const override { return {}; }
    std::vector<InstructionState> executed_unreported() const override { return {}; }
    long long next_attempt(long long) const override { return 1; }
    bool holds_orders() const override { return false; }

private:
    std::string reason_;
};

}  // namespace tandrel::journal
