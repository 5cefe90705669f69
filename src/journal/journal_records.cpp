#include "journal/journal_records.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/json_read.h"

namespace tandrel::journal {

namespace {

using nlohmann::ordered_json;
namespace jr = platform::json_read;

constexpr std::string_view kLineHead = "{\"check\":\"";
constexpr std::size_t kCheckLength = 8;
constexpr std::string_view kLineMiddle = "\",\"record\":";
constexpr std::size_t kRecordStart = kLineHead.size() + kCheckLength + kLineMiddle.size();

std::string check_of(std::string_view record_text) {
    const auto digest = platform::crypto::sha256(record_text);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

long long to_ms(platform::WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

platform::WallTime from_ms(long long ms) {
    return platform::WallTime{std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::milliseconds{ms})};
}

ordered_json head(std::string_view type, long long signal_id, const std::string& broker,
                  platform::WallTime time) {
    ordered_json j;
    j["v"] = kRecordVersion;
    j["type"] = type;
    j["time"] = model::iso8601_utc(time);
    j["time_ms"] = to_ms(time);
    j["signal_id"] = signal_id;
    j["broker"] = broker;
    return j;
}

ordered_json to_json(const InstructionRecord& r) {
    ordered_json j = head("instruction", r.signal_id, r.broker, r.time);
    j["order_ref"] = r.order_ref;
    j["action"] = model::to_text(r.action);
    j["symbol"] = r.symbol;
    j["quantity"] = r.quantity;
    if (!r.signal_action.empty()) j["signal_action"] = r.signal_action;
    return j;
}

ordered_json to_json(const OutcomeRecord& r) {
    ordered_json j = head("outcome", r.signal_id, r.broker, r.time);
    j["order_ref"] = r.order_ref;
    j["outcome"] = to_text(r.kind);
    j["filled_quantity"] = r.filled_quantity;
    j["fill_price"] = r.fill_price ? ordered_json(*r.fill_price) : ordered_json(nullptr);
    j["failure_kind"] = r.failure_kind;
    j["message"] = r.message;
    if (r.broker_part) j["part"] = true;
    return j;
}

ordered_json to_json(const ReportedRecord& r) {
    ordered_json j = head("reported", r.signal_id, r.broker, r.time);
    j["order_ref"] = r.order_ref;
    return j;
}

// The keys every record has; false when one is missing or of the wrong type.
struct Common {
    long long signal_id = 0;
    std::string broker;
    std::string order_ref;
    platform::WallTime time{};
};

std::optional<Common> read_common(const nlohmann::json& j) {
    const auto signal_id = jr::opt_int(j, "signal_id");
    const auto broker = jr::opt_string(j, "broker");
    const auto order_ref = jr::opt_string(j, "order_ref");
    const auto time_ms = jr::opt_int(j, "time_ms");
    if (!signal_id || !broker || !order_ref || order_ref->empty() || !time_ms) return std::nullopt;
    return Common{*signal_id, *broker, *order_ref, from_ms(*time_ms)};
}

std::optional<JournalRecord> read_record(const nlohmann::json& j) {
    if (jr::opt_int(j, "v") != kRecordVersion) return std::nullopt;
    const auto type = jr::opt_string(j, "type");
    const auto common = read_common(j);
    if (!type || !common) return std::nullopt;
    if (*type == "instruction") {
        const auto action = model::from_text<model::OrderAction>(jr::get_string(j, "action"));
        const auto symbol = jr::opt_string(j, "symbol");
        const auto quantity = jr::opt_double(j, "quantity");
        if (!action || !symbol || !quantity) return std::nullopt;
        return InstructionRecord{common->signal_id, common->broker, *action,          *symbol,
                                 *quantity,         common->order_ref, common->time, jr::get_string(j, "signal_action")};
    }
    if (*type == "outcome") {
        const auto kind = outcome_kind_from_text(jr::get_string(j, "outcome"));
        const auto filled = jr::opt_double(j, "filled_quantity");
        const auto failure_kind = jr::opt_string(j, "failure_kind");
        const auto message = jr::opt_string(j, "message");
        if (!kind || !filled || !failure_kind || !message) return std::nullopt;
        return OutcomeRecord{common->signal_id, common->broker, common->order_ref, *kind, *filled,
                             jr::opt_double(j, "fill_price"), *failure_kind, *message, common->time,
                             jr::opt_bool(j, "part").value_or(false)};
    }
    if (*type == "reported") {
        return ReportedRecord{common->signal_id, common->broker, common->order_ref, common->time};
    }
    return std::nullopt;
}

}  // namespace

std::string_view to_text(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::executed: return "executed";
        case OutcomeKind::refused: return "refused";
        case OutcomeKind::unknown: return "unknown";
        case OutcomeKind::not_reached: return "not_reached";
        case OutcomeKind::failed: return "failed";
    }
    return "unknown";
}

std::optional<OutcomeKind> outcome_kind_from_text(std::string_view text) {
    for (const auto kind : {OutcomeKind::executed, OutcomeKind::refused, OutcomeKind::unknown,
                            OutcomeKind::not_reached, OutcomeKind::failed}) {
        if (to_text(kind) == text) return kind;
    }
    return std::nullopt;
}

long long signal_id_of(const JournalRecord& record) {
    return std::visit([](const auto& r) { return r.signal_id; }, record);
}

const std::string& order_ref_of(const JournalRecord& record) {
    return std::visit([](const auto& r) -> const std::string& { return r.order_ref; }, record);
}

platform::WallTime time_of(const JournalRecord& record) {
    return std::visit([](const auto& r) { return r.time; }, record);
}

std::string encode_line(const JournalRecord& record) {
    const ordered_json j = std::visit([](const auto& r) { return to_json(r); }, record);
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string line;
    line.reserve(kRecordStart + text.size() + 2);
    line.append(kLineHead).append(check_of(text)).append(kLineMiddle).append(text).append("}\n");
    return line;
}

bool could_begin_a_line(std::string_view text) {
    const std::size_t n = std::min(text.size(), kLineHead.size());
    return !text.empty() && text.substr(0, n) == kLineHead.substr(0, n);
}

DecodedLine decode_line(std::string_view line) {
    if (line.size() < kRecordStart + 2 || !line.starts_with(kLineHead) || line.back() != '}' ||
        line.substr(kLineHead.size() + kCheckLength, kLineMiddle.size()) != kLineMiddle) {
        return {std::nullopt, LineProblem::bad_check};
    }
    const std::string_view text = line.substr(kRecordStart, line.size() - kRecordStart - 1);
    if (line.substr(kLineHead.size(), kCheckLength) != check_of(text)) return {std::nullopt, LineProblem::bad_check};
    const auto parsed = jr::parse(text);
    if (!parsed || !parsed->is_object()) return {std::nullopt, LineProblem::bad_record};
    auto record = read_record(*parsed);
    if (!record) return {std::nullopt, LineProblem::bad_record};
    return {std::move(record), LineProblem::none};
}

}  // namespace tandrel::journal
