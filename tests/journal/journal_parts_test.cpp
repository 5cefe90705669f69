// An order a multi-broker adapter sent to several brokers under one reference: each broker's part
// is an outcome record of its own, and the order as a whole is what the parts say together; a
// part filled after the signal's report is left to book. Records written before parts were kept
// still read as outcomes of the whole order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "journal/journal_index.h"
#include "journal/journal_records.h"

namespace tandrel::journal {
namespace {

const platform::WallTime kTime{std::chrono::milliseconds{1'796'000'000'000}};
const std::string kRef = "tdl-5-1";

OutcomeRecord part(const std::string& broker, OutcomeKind kind, double filled = 0.0,
                   std::optional<double> price = std::nullopt) {
    return OutcomeRecord{5, broker, kRef, kind, filled, price, "", "", kTime, true};
}

OutcomeRecord whole(OutcomeKind kind, double filled = 0.0) {
    return OutcomeRecord{5, "multi", kRef, kind, filled, std::nullopt, "", "", kTime, false};
}

struct PartsCase {
    const char* name;
    std::vector<JournalRecord> after_instruction;
    // Expected of the order as a whole.
    std::optional<OutcomeKind> kind;
    double filled = 0.0;
    std::optional<double> price = std::nullopt;
    bool awaits_broker = false;
    bool executed_unreported = false;
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.name; }

class OrderParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(OrderParts, TheWholeIsWhatThePartsSay) {
    const PartsCase& c = GetParam();
    JournalIndex index;
    index.apply(InstructionRecord{5, "multi", model::OrderAction::BUY, "AAPL", 26.0, kRef, kTime, "BUY"});
    for (const JournalRecord& r : c.after_instruction) index.apply(r);
    const InstructionState* state = index.find(kRef);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->broker, "multi");
    ASSERT_EQ(state->outcome.has_value(), c.kind.has_value());
    if (c.kind) {
        EXPECT_EQ(state->outcome->kind, *c.kind);
        EXPECT_DOUBLE_EQ(state->outcome->filled_quantity, c.filled);
        EXPECT_EQ(state->outcome->fill_price.has_value(), c.price.has_value());
        if (c.price && state->outcome->fill_price) EXPECT_NEAR(*state->outcome->fill_price, *c.price, 1e-9);
    }
    EXPECT_EQ(state->awaits_broker(), c.awaits_broker);
    EXPECT_EQ(index.open_instructions().size(), c.awaits_broker ? 1u : 0u);
    EXPECT_EQ(index.executed_unreported().size(), c.executed_unreported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderParts,
    ::testing::Values(
        PartsCase{"no_outcome_yet", {}, std::nullopt, 0.0, std::nullopt, true, false},
        PartsCase{"both_filled_sum_and_weighted_price",
                  {part("ibkr", OutcomeKind::executed, 97, 273.0), part("mt5", OutcomeKind::executed, 9, 286.0)},
                  OutcomeKind::executed, 106.0, (97 * 273.0 + 9 * 286.0) / 106.0, false, true},
        PartsCase{"one_filled_one_unknown_is_executed_and_still_asked",
                  {part("ibkr", OutcomeKind::executed, 26, 190.0), part("mt5", OutcomeKind::unknown)},
                  OutcomeKind::executed, 26.0, 190.0, true, true},
        PartsCase{"one_unknown_one_not_reached_stays_open",
                  {part("ibkr", OutcomeKind::not_reached), part("mt5", OutcomeKind::unknown)}, OutcomeKind::unknown,
                  0.0, std::nullopt, true, false},
        PartsCase{"every_part_not_reached", {part("ibkr", OutcomeKind::not_reached), part("mt5", OutcomeKind::not_reached)},
                  OutcomeKind::not_reached, 0.0, std::nullopt, false, false},
        PartsCase{"a_refusal_outweighs_a_failure_and_not_reached",
                  {part("ibkr", OutcomeKind::failed), part("mt5", OutcomeKind::refused)}, OutcomeKind::refused, 0.0,
                  std::nullopt, false, false},
        PartsCase{"a_failure_outweighs_not_reached",
                  {part("ibkr", OutcomeKind::not_reached), part("mt5", OutcomeKind::failed)}, OutcomeKind::failed, 0.0,
                  std::nullopt, false, false},
        PartsCase{"a_part_once_filled_stays_filled",
                  {part("ibkr", OutcomeKind::executed, 26, 190.0), part("ibkr", OutcomeKind::failed),
                   part("mt5", OutcomeKind::not_reached)},
                  OutcomeKind::executed, 26.0, 190.0, false, true},
        PartsCase{"the_unknown_part_settles_later",
                  {part("ibkr", OutcomeKind::executed, 26, 190.0), part("mt5", OutcomeKind::unknown),
                   part("mt5", OutcomeKind::executed, 1.5, 190.0)},
                  OutcomeKind::executed, 27.5, 190.0, false, true},
        PartsCase{"reported_then_the_unknown_part_fills_is_left_to_book",
                  {part("ibkr", OutcomeKind::executed, 26, 190.0), part("mt5", OutcomeKind::unknown),
                   ReportedRecord{5, "multi", kRef, kTime}, part("mt5", OutcomeKind::executed, 1.5, 190.0)},
                  OutcomeKind::executed, 27.5, 190.0, false, true},
        PartsCase{"reported_after_both_filled_is_done",
                  {part("ibkr", OutcomeKind::executed, 26, 190.0), part("mt5", OutcomeKind::executed, 1.5, 190.0),
                   ReportedRecord{5, "multi", kRef, kTime}},
                  OutcomeKind::executed, 27.5, 190.0, false, false},
        PartsCase{"a_whole_execution_stays_one_whatever_the_parts_say",
                  {whole(OutcomeKind::executed, 26), part("mt5", OutcomeKind::not_reached)}, OutcomeKind::executed,
                  26.0, std::nullopt, false, true},
        PartsCase{"a_whole_outcome_alone_as_before_parts", {whole(OutcomeKind::not_reached)}, OutcomeKind::not_reached,
                  0.0, std::nullopt, false, false}),
    [](const ::testing::TestParamInfo<PartsCase>& info) { return std::string(info.param.name); });

TEST(OrderParts, WasExecutedByABrokerCountsItsPart) {
    JournalIndex index;
    index.apply(InstructionRecord{5, "multi", model::OrderAction::BUY, "AAPL", 26.0, kRef, kTime, "BUY"});
    index.apply(part("ibkr", OutcomeKind::executed, 26, 190.0));
    index.apply(part("mt5", OutcomeKind::refused));
    EXPECT_TRUE(index.was_executed(5));
    EXPECT_TRUE(index.was_executed(5, "multi"));
    EXPECT_TRUE(index.was_executed(5, "ibkr"));
    EXPECT_FALSE(index.was_executed(5, "mt5"));
}

std::string without_break(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

TEST(OrderParts, APartRoundTripsThroughItsLineAndAnOldLineIsTheWholeOrder) {
    const auto decoded = decode_line(without_break(encode_line(part("mt5", OutcomeKind::unknown))));
    ASSERT_TRUE(decoded.record);
    const auto& p = std::get<OutcomeRecord>(*decoded.record);
    EXPECT_TRUE(p.broker_part);
    EXPECT_EQ(p.broker, "mt5");

    // A record of the whole order has no "part" key, as every record written before parts.
    const std::string old_line = without_break(encode_line(whole(OutcomeKind::executed, 5)));
    EXPECT_EQ(old_line.find("\"part\""), std::string::npos);
    const auto old = decode_line(old_line);
    ASSERT_TRUE(old.record);
    EXPECT_FALSE(std::get<OutcomeRecord>(*old.record).broker_part);
}

}  // namespace
}  // namespace tandrel::journal
