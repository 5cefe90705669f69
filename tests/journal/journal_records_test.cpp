#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/crypto.h"

#include "journal/journal_reader.h"
#include "journal/journal_records.h"

namespace tandrel::journal {
namespace {

const platform::WallTime kTime{std::chrono::milliseconds{1'796'000'000'123}};

std::string without_break(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

TEST(JournalRecords, EveryKindRoundTripsThroughItsLine) {
    const InstructionRecord instruction{17, "ibkr", model::OrderAction::SELL, "BRK B", 2.5, "tdl-17-2", kTime,
                                        "SHORT"};
    const OutcomeRecord outcome{17, "ibkr", "tdl-17-2", OutcomeKind::failed, 0.0, std::nullopt,
                                "temporary", "Timeout 30s \"sell\"\n", kTime};
    const ReportedRecord reported{17, "ibkr", "tdl-17-2", kTime};

    const auto i = decode_line(without_break(encode_line(instruction)));
    ASSERT_TRUE(i.record);
    const auto& ri = std::get<InstructionRecord>(*i.record);
    EXPECT_EQ(ri.signal_id, 17);
    EXPECT_EQ(ri.action, model::OrderAction::SELL);
    EXPECT_EQ(ri.symbol, "BRK B");
    EXPECT_EQ(ri.quantity, 2.5);
    EXPECT_EQ(ri.order_ref, "tdl-17-2");
    EXPECT_EQ(ri.time, kTime);
    EXPECT_EQ(ri.signal_action, "SHORT");

    const auto o = decode_line(without_break(encode_line(outcome)));
    ASSERT_TRUE(o.record);
    const auto& ro = std::get<OutcomeRecord>(*o.record);
    EXPECT_EQ(ro.kind, OutcomeKind::failed);
    EXPECT_EQ(ro.fill_price, std::nullopt);
    EXPECT_EQ(ro.failure_kind, "temporary");
    EXPECT_EQ(ro.message, "Timeout 30s \"sell\"\n");

    const auto r = decode_line(without_break(encode_line(reported)));
    ASSERT_TRUE(r.record);
    EXPECT_EQ(std::get<ReportedRecord>(*r.record).order_ref, "tdl-17-2");
}

TEST(JournalRecords, OneLinePerRecordWhateverTheTexts) {
    const InstructionRecord instruction{1, "ibkr", model::OrderAction::BUY, "A\nB\r\x01\xff\xfe", 1.0, "tdl-1-1", kTime, "BUY"};
    const std::string line = encode_line(instruction);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto decoded = decode_line(without_break(line));
    ASSERT_TRUE(decoded.record);  // invalid UTF-8 is written with the replacement character
    EXPECT_TRUE(std::get<InstructionRecord>(*decoded.record).symbol.starts_with("A\nB\r\x01"));
}

TEST(JournalRecords, AnyChangedByteIsCaught) {
    const std::string line = without_break(encode_line(
        OutcomeRecord{3, "ibkr", "tdl-3-1", OutcomeKind::executed, 10, 187.5, "", "Order Filled", kTime}));
    for (std::size_t i = 0; i < line.size(); ++i) {
        std::string changed = line;
        changed[i] = static_cast<char>(changed[i] ^ 0x04);
        EXPECT_FALSE(decode_line(changed).record) << "byte " << i;
    }
}

// A line with a correct check over the given record text.
std::string forged_line(const std::string& text) {
    const auto d = platform::crypto::sha256(text);
    return fmt::format("{{\"check\":\"{:02x}{:02x}{:02x}{:02x}\",\"record\":{}}}", d[0], d[1], d[2], d[3], text);
}

TEST(JournalRecords, AnInstructionWrittenBeforeTheSignalActionWasKeptStillReads) {
    const std::string old_record =
        R"({"v":1,"type":"instruction","time":"x","time_ms":5,"signal_id":3,"broker":"ibkr","order_ref":"tdl-3-1","action":"SELL","symbol":"AAPL","quantity":1.0})";
    const auto line = decode_line(forged_line(old_record));
    ASSERT_TRUE(line.record);
    const auto& r = std::get<InstructionRecord>(*line.record);
    EXPECT_EQ(r.action, model::OrderAction::SELL);
    EXPECT_EQ(r.signal_action, "");
    // A record without a signal action is written as before, without the key.
    const InstructionRecord plain{3, "ibkr", model::OrderAction::SELL, "AAPL", 1.0, "tdl-3-1", kTime, ""};
    EXPECT_EQ(encode_line(plain).find("signal_action"), std::string::npos);
}

TEST(JournalRecords, AMatchingCheckOverAForeignRecordIsNotARecord) {
    const std::string good =
        R"({"v":1,"type":"instruction","time":"x","time_ms":5,"signal_id":3,"broker":"ibkr","order_ref":"tdl-3-1","action":"BUY","symbol":"AAPL","quantity":1.0})";
    ASSERT_TRUE(decode_line(forged_line(good)).record);  // the forging itself is sound
    const std::pair<std::string, std::string> changes[] = {
        {"\"type\":\"instruction\"", "\"type\":\"cancel\""},
        {"\"action\":\"BUY\"", "\"action\":\"HOLD\""},
        {"\"quantity\":1.0", "\"quantity\":\"1\""},
        {"\"v\":1", "\"v\":2"},
        {"\"order_ref\":\"tdl-3-1\"", "\"order_ref\":\"\""},
        {",\"time_ms\":5", ""},
    };
    for (const auto& [from, to] : changes) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        EXPECT_EQ(decode_line(forged_line(text)).problem, LineProblem::bad_record) << to;
    }
    EXPECT_EQ(decode_line(forged_line("[1,2]")).problem, LineProblem::bad_record);
    EXPECT_EQ(decode_line(forged_line("{\"v\":")).problem, LineProblem::bad_record);
}

TEST(JournalReader, KeepsRecordsAroundDamageAndPassesOverATornTail) {
    const std::string a = encode_line(ReportedRecord{1, "ibkr", "tdl-1-1", kTime});
    const std::string b = encode_line(ReportedRecord{2, "ibkr", "tdl-2-1", kTime});
    const std::string c = encode_line(ReportedRecord{3, "ibkr", "tdl-3-1", kTime});
    const JournalText text = read_journal_text(a + "garbage\n" + b + "\n" + c.substr(0, 20));
    EXPECT_EQ(text.records.size(), 2u);
    EXPECT_EQ(text.damaged_lines, std::vector<std::size_t>{2});
    EXPECT_TRUE(text.torn_tail);
    EXPECT_TRUE(text.torn_tail_looks_like_a_record);
    EXPECT_FALSE(text.unreadable());
}

TEST(JournalReader, NothingButDamageIsUnreadable) {
    EXPECT_TRUE(read_journal_text("not a journal\nat all\n").unreadable());
    EXPECT_TRUE(read_journal_text(std::string("\0\0\0\0", 4)).unreadable());
    EXPECT_FALSE(read_journal_text("").unreadable());
    EXPECT_FALSE(read_journal_text("{\"check\":\"ab").unreadable());  // a first append cut short
}

}  // namespace
}  // namespace tandrel::journal
