// The frame-bound records: what decode_frame() lends its sink against what decode_message()
// owns, and the session state each leaves.
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"
#include "tws/messages.h"
#include "tws/session_sink.h"
#include "tws/session_state.h"

using namespace tandrel::tws;
using namespace tandrel::tws::testing;

namespace {

// A record whose texts view its frame can be neither copied nor moved out of the sink's call,
// so none outlives the frame: keeping one does not compile.
template <typename T>
constexpr bool stays_in_its_call = !std::is_copy_constructible_v<T> && !std::is_move_constructible_v<T> &&
                                   !std::is_copy_assignable_v<T> && !std::is_move_assignable_v<T>;
// Each of the four copy and move operations has to be unavailable for this to hold, so giving the
// record back even one of them, such as a move constructor, stops the build here.
static_assert(stays_in_its_call<msg::AccountLineView>);
static_assert(stays_in_its_call<msg::CommissionReportView>);
static_assert(stays_in_its_call<msg::TickStringView>);

// What a sink was lent, written down as texts; and whether every text lay inside the payload.
class RecordingSink final : public msg::FrameSink {
public:
    // Keeps a view of the frame, not a copy: the string passed in must outlive the sink and stay
    // unmodified while frames are decoded, because text() compares addresses against it.
    explicit RecordingSink(std::string_view payload) : payload_(payload) {}

    // Writes only the index of the alternative held. No expected text in the table below starts
    // with "message", so a frame that arrives here instead of at its own callback fails the
    // comparison.
    void message(msg::Message&& m) override { seen.push_back("message " + std::to_string(m.index())); }
    void tick(const msg::TickPrice& t) override {
        seen.push_back("tick price " + std::to_string(t.reqId) + " " + format_double(t.price));
    }
    void tick(const msg::TickSize& t) override { seen.push_back("tick size " + format_double(t.size)); }
    void tick(const msg::TickGeneric& t) override { seen.push_back("tick generic " + format_double(t.value)); }
    void account_line(const msg::AccountLineView& l) override {
        seen.push_back("line " + (l.summaryReqId ? std::to_string(*l.summaryReqId) : std::string("-")) + " " +
                       text(l.account) + " " + text(l.tag) + " " + text(l.value) + " " + text(l.currency));
    }
    // The average fill price is not written down, so a wrong one passes unnoticed here;
    // BothDecodingsLeaveTheSameState checks it through the session state.
    void order_status(const msg::OrderStatusView& s) override {
        seen.push_back("status " + std::to_string(s.orderId) + " " + text(s.status) + " " + format_double(s.filled) +
                       "/" + format_double(s.remaining) + " " + std::to_string(s.permId) + " " + text(s.whyHeld));
    }
    // Writes both exchanges, since a frame carries one for the contract and one for the execution.
    // The table gives them different values (ISLAND, then NASDAQ), so swapping the two shows up.
    void execution(const msg::ExecutionView& e) override {
        seen.push_back("execution " + std::to_string(e.reqId) + " " + std::to_string(e.orderId) + " " +
                       text(e.symbol) + " " + text(e.contractExchange) + " " + text(e.execId) + " " + text(e.time) +
                       " " + text(e.exchange) + " " + text(e.side) + " " + format_double(e.shares) + "@" +
                       format_double(e.price) + " " + text(e.orderRef) + " " +
                       (e.pendingPriceRevision ? "revision" : "final"));
    }
    void commission_report(const msg::CommissionReportView& c) override {
        seen.push_back("commission " + text(c.execId) + " " + format_double(c.commission) + " " +
                       text(c.currency) + " " + std::to_string(c.yieldRedemptionDate));
    }
    void tick_string(const msg::TickStringView& t) override {
        seen.push_back("tick " + std::to_string(t.reqId) + " " + std::to_string(t.tickType) + " " + text(t.value));
    }

    // One entry for each callback, in call order, so its size also shows whether a frame led to no
    // callback, one or several.
    std::vector<std::string> seen;
    // Starts true and, once false, stays false: a single text outside the payload is enough, and
    // callbacks without texts leave it alone.
    bool views_inside_payload = true;

private:
    // Copies the text, since the view ends with the callback, and adds brackets so that an empty
    // text still shows as []. It is not const because it also updates views_inside_payload.
    std::string text(std::string_view v) {
        // An empty view passes wherever it points, as it may have no address in the frame at all.
        // For the others the end is compared with <= because it is one past the last byte: in a
        // 10-byte payload, 4 bytes at offset 6 end at 10 and pass, 5 bytes do not.
        const bool inside = v.empty() || (v.data() >= payload_.data() &&
                                          v.data() + v.size() <= payload_.data() + payload_.size());
        views_inside_payload = views_inside_payload && inside;
        return "[" + std::string(v) + "]";
    }
    std::string_view payload_;
};

// Runs each frame through a fresh RecordingSink and compares the one entry it leaves. Refused
// frames go through both decoders, which must both throw.
TEST(FrameBound, TheSinkIsLentViewsIntoTheFrameOrTheMessage) {
    struct Case {
        const char* name;
        // Joined by payload(), which ends each field with a NUL, so "" is a field that is present
        // but blank, while a shorter list is a truncated frame. The table has both.
        std::vector<std::string> fields;
        std::string seen;  // empty: the frame is refused, nothing reaches the sink
    };
    // Expected texts follow the order in which the sink prints, not the order in the frame. The
    // account value frame ends with its account DU1, yet account_line() writes the account first,
    // giving "line - [DU1] [NetLiquidation] ...".
    const Case cases[] = {
        {"account value", {"6", "2", "NetLiquidation", "100000.5", "USD", "DU1"},
         "line - [DU1] [NetLiquidation] [100000.5] [USD]"},
        {"account value with empty texts", {"6", "2", "AccountCode", "DU1", "", ""}, "line - [] [AccountCode] [DU1] []"},
        {"summary row", {"63", "1", "9001", "DU1", "BuyingPower", "400000", "USD"},
         "line 9001 [DU1] [BuyingPower] [400000] [USD]"},
        {"commission report", {"59", "1", "0001f4e8.65a1.01.01", "1.25", "USD", "", "", "20240105"},
         "commission [0001f4e8.65a1.01.01] 1.25 [USD] 20240105"},
        {"tick text", {"46", "6", "44", "45", "1797588000"}, "tick 44 45 [1797588000]"},
        {"execution",
         {"11", "-1", "17", "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS",
          "0000e0d5.6576a9b8.01.01", "20240105 10:00:00 US/Eastern", "DU1", "NASDAQ", "BOT", "0.4", "150.02", "77",
          "1", "0", "0.4", "150.02", "sig-9", "", "", "", "2", "1"},
         "execution -1 17 [AAPL] [ISLAND] [0000e0d5.6576a9b8.01.01] [20240105 10:00:00 US/Eastern] [NASDAQ] [BOT] "
         "0.4@150.02 [sig-9] revision"},
        {"execution without its last field", {"11", "-1", "17", "265598", "AAPL", "STK", "", "0", "", "", "ISLAND",
          "USD", "AAPL", "NMS", "e1", "t", "DU1", "NASDAQ", "BOT", "1", "150", "77", "1", "0", "1", "150", "", "",
          "", "", "2"}, ""},
        {"tick price", {"1", "3", "44", "1", "187.5", "200", "1"}, "tick price 44 187.5"},
        {"tick size", {"2", "6", "44", "0", "300"}, "tick size 300"},
        {"tick generic", {"45", "6", "44", "49", "0.25"}, "tick generic 0.25"},
        {"truncated tick price", {"1", "3", "44", "1", "187.5"}, ""},
        {"order status", {"3", "7", "Filled", "5", "0", "190", "9007", "0", "190", "1", "", "0"},
         "status 7 [Filled] 5/0 9007 []"},
        {"order status with unset quantities", {"3", "8", "Submitted", "", "2147483647", "0", "9008", "0", "0", "1",
                                                "locate", "0"}, "status 8 [Submitted] 0/0 9008 [locate]"},
        {"order status without its last field", {"3", "7", "Filled", "5", "0", "190", "9007", "0", "190", "1", ""}, ""},
        {"truncated open order", {"5", "1"}, ""},
        {"truncated account value", {"6", "2", "NetLiquidation", "100000.5"}, ""},
        {"summary row without its request id", {"63", "1", "", "DU1", "BuyingPower", "1", "USD"},
         "line 0 [DU1] [BuyingPower] [1] [USD]"},
        {"summary row with a word for its request id", {"63", "1", "x", "DU1", "BuyingPower", "1", "USD"}, ""},
        {"commission report without its currency", {"59", "1", "e1", "1.0"}, ""},
        {"tick text with a word for its type", {"46", "6", "44", "last", "1"}, ""},
    };
    for (const auto& c : cases) {
        const std::string frame = payload(c.fields);
        // A new sink for each case: seen must start empty for the count below, and the bounds must
        // be those of this frame.
        RecordingSink sink(frame);
        // The continue below keeps refused cases away from the checks that index seen[0].
        if (c.seen.empty()) {
            EXPECT_THROW(msg::decode_frame(frame, ServerFeatures(193), sink), DecodeError) << c.name;
            EXPECT_THROW(msg::decode_message(frame, ServerFeatures(193)), DecodeError) << c.name;
            // Holds only if a frame is read to its end before the sink is called; a callback made
            // before the missing or bad field was reached would leave an entry.
            EXPECT_TRUE(sink.seen.empty()) << c.name;
            continue;
        }
        msg::decode_frame(frame, ServerFeatures(193), sink);
        // ASSERT and not EXPECT, as the next line indexes the first entry. A failure here leaves
        // the whole test, so later cases do not run.
        ASSERT_EQ(sink.seen.size(), 1u) << c.name;
        EXPECT_EQ(sink.seen[0], c.seen) << c.name;
        EXPECT_TRUE(sink.views_inside_payload) << c.name;
    }
}

// The frequent messages are read in one walk, and a frame that walk cannot read is read again
// the general way: the error names the same field as decode_message()'s, and nothing was lent.
TEST(FrameBound, AnUnreadableFrequentMessageIsReportedAsTheGeneralReaderReportsIt) {
    // The execution entry is wrong in two ways, a bad strike and missing fields, so it also pins
    // down which of the two gets reported.
    const std::vector<std::vector<std::string>> frames = {
        {"1", "3", "44", "1", "187.5", "200"},          // tick price without its attributes
        {"1", "3", "44", "1", "1,5", "200", "1"},       // a price that is no number
        {"2", "6", "44", "0", "lots"},                  // a size that is no number
        {"45", "6", "44", "49"},                        // tick generic without its value
        {"3", "7", "Filled", "5", "0", "190", "9007", "0", "190", "99999999999", "", "0"},  // client id too big
        {"11", "-1", "17", "265598", "AAPL", "STK", "", "x"},  // strike that is no number, and cut short
        {"59", "1", "e1", "1.25", "USD", "1e", "", "0"},       // realized P&L that is no number
        {"63", "1", "2147483648", "DU1", "BuyingPower", "1", "USD"},  // request id too big
        {"6", "2", "NetLiquidation"},
        {"46", "6", "44", "45"},
    };
    for (const auto& fields : frames) {
        const std::string frame = payload(fields);
        // Stays empty if decode_message() accepts the frame, which the ASSERT after the catch
        // turns into a failure rather than a comparison with nothing.
        std::string general;
        try {
            (void)msg::decode_message(frame, ServerFeatures(193));
        } catch (const DecodeError& e) {
            general = e.what();
        }
        ASSERT_FALSE(general.empty()) << frame;
        RecordingSink sink(frame);
        try {
            msg::decode_frame(frame, ServerFeatures(193), sink);
            // Reached only when decode_frame() did not throw. It records the failure and lets the
            // loop go on to the next frame.
            ADD_FAILURE() << "decoded: " << general;
        } catch (const DecodeError& e) {
            EXPECT_EQ(std::string(e.what()), general);
        }
        EXPECT_TRUE(sink.seen.empty()) << general;
    }
}

// decode_message() copies the frame-bound texts into records of their own: they outlive the
// frame (its bytes overwritten here) and say what the views said.
TEST(FrameBound, DecodeMessageOwnsTheTextsItCopies) {
    // The one string is reused for all five frames, so by the time the records are checked, the
    // bytes each was decoded from have been replaced.
    std::string frame = payload({"6", "2", "NetLiquidation", "100000.5", "USD", "DU1"});
    const msg::Message line = msg::decode_message(frame, ServerFeatures(193));
    frame = payload({"63", "1", "9001", "DU2", "BuyingPower", "400000", "EUR"});
    const msg::Message row = msg::decode_message(frame, ServerFeatures(193));
    frame = payload({"59", "1", "e1", "1.25", "USD", "", "", "0"});
    const msg::Message report = msg::decode_message(frame, ServerFeatures(193));
    frame = payload({"46", "6", "44", "45", "1797588000"});
    const msg::Message tick = msg::decode_message(frame, ServerFeatures(193));
    frame = payload({"11", "5", "17", "265598", "AAPL", "STK", "", "0", "", "100", "ISLAND", "USD", "AAPL", "NMS",
                     "e.17", "20240105 10:00:00", "DU1", "NASDAQ", "SLD", "", "150", "77", "1", "0", "", "150", "r",
                     "", "", "", "2", "0"});
    const msg::Message execution = msg::decode_message(frame, ServerFeatures(193));
    // The last frame has no successor to replace it. Assigning the same length overwrites its
    // bytes, so a text still viewing them would read as x's.
    frame.assign(frame.size(), 'x');

    // get_if() gives null when the message holds another alternative, so each pointer is asserted
    // before it is dereferenced.
    ASSERT_NE(msg::get_if<msg::AccountValueData>(line), nullptr);
    const AccountValue& v = msg::get_if<msg::AccountValueData>(line)->value;
    EXPECT_EQ(v.account + "|" + v.tag + "|" + v.value + "|" + v.currency, "DU1|NetLiquidation|100000.5|USD");
    ASSERT_NE(msg::get_if<msg::AccountSummaryData>(row), nullptr);
    EXPECT_EQ(msg::get_if<msg::AccountSummaryData>(row)->reqId, 9001);
    EXPECT_EQ(msg::get_if<msg::AccountSummaryData>(row)->row.currency, "EUR");
    ASSERT_NE(msg::get_if<msg::CommissionReportData>(report), nullptr);
    EXPECT_EQ(msg::get_if<msg::CommissionReportData>(report)->report.execId, "e1");
    // The blank profit field stays marked as unset, unlike the blank share count below, which
    // reads as 0.
    EXPECT_EQ(msg::get_if<msg::CommissionReportData>(report)->report.realizedPNL, kUnsetDouble);
    ASSERT_NE(msg::get_if<msg::ExecutionData>(execution), nullptr);
    const auto& e = *msg::get_if<msg::ExecutionData>(execution);
    EXPECT_EQ(e.reqId, 5);
    EXPECT_EQ(e.contract.exchange + " " + e.contract.multiplier + " " + e.contract.tradingClass, "ISLAND 100 NMS");
    EXPECT_EQ(e.execution.exchange + " " + e.execution.side + " " + e.execution.orderRef, "NASDAQ SLD r");
    EXPECT_EQ(e.execution.shares, 0.0) << "an unset quantity reads as none";
    EXPECT_EQ(e.execution.cumQty, 0.0);
    EXPECT_EQ(e.execution.permId, 77);
    ASSERT_NE(msg::get_if<msg::TickString>(tick), nullptr);
    EXPECT_EQ(msg::get_if<msg::TickString>(tick)->value, "1797588000");
}

// The same frames through decode_frame() and through decode_message(): the same state, the
// kept texts copied out of frames that are gone.
TEST(FrameBound, BothDecodingsLeaveTheSameState) {
    const std::vector<std::vector<std::string>> stream = {
        {"6", "2", "NetLiquidation", "100000.00", "USD", "DU1"},
        {"6", "2", "NetLiquidation", "100250.00", "USD", "DU1"},  // the same line again: replaced
        {"6", "2", "NetLiquidation", "90000.00", "EUR", "DU1"},
        {"63", "1", "9001", "DU1", "BuyingPower", "400000", "USD"},
        {"63", "1", "9001", "DU1", "BuyingPower", "410000", "USD"},
        {"11", "-1", "5", "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS",
         "0001f4e8.65a1.01.01", "20240105 10:00:00 US/Eastern", "DU1", "ISLAND", "BOT", "3", "10", "77", "1",
         "0", "3", "10", "", "", "", "", "2", "0"},
        {"3", "5", "Submitted", "0", "3", "0", "77", "0", "0", "1", "", "0"},
        {"3", "5", "Filled", "3", "0", "10", "77", "0", "10", "1", "", "0"},
        {"3", "5", "Submitted", "0", "3", "0", "77", "0", "0", "1", "", "0"},  // late: the order stays filled
        {"59", "1", "0001f4e8.65a1.01.01", "1.25", "USD", "", "", "0"},
        {"59", "1", "unknown.exec", "9", "USD", "", "", "0"},
        {"46", "6", "44", "45", "1797588000"},
        {"46", "6", "44", "32", "ignored"},
    };
    // The ids registered here are those the stream uses: client 1, summary request 9001, ticker 44
    // and order 5. Change them together, or the checks below no longer find their records.
    const auto fresh = [] {
        SessionState s;
        s.set_client_id(1);
        s.begin_account_summary(9001);
        s.begin_ticker(44, Contract::stock("AAPL"));
        s.record_placed_order(1, 5, Contract::stock("AAPL"), Order{});
        return s;
    };
    SessionState framed = fresh();
    SessionState owned = fresh();
    ApplyToSession sink(framed);
    for (const auto& fields : stream) {
        // A separate allocation for each frame, released at the end of its iteration, so nothing
        // kept in either state can lean on a buffer that is still alive.
        auto frame = std::make_unique<std::string>(payload(fields));
        msg::decode_frame(*frame, ServerFeatures(193), sink);
        owned.apply(msg::decode_message(*frame, ServerFeatures(193)));
        frame->assign(frame->size(), 'x');  // the frame's bytes are gone before the state is read
    }
    for (const SessionState* s : {&framed, &owned}) {
        // Counts all 13 messages, including those that change little: the late status, the report
        // for an unknown execution and the tick of type 32.
        EXPECT_EQ(s->messages_applied(), stream.size());
        const auto values = s->account_values();
        // Three account lines leave two values: the second USD line replaces the first, while EUR
        // differs in currency and gets its own entry. EUR comes first although it arrived last, so
        // the order is not that of arrival.
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].currency + " " + values[0].value, "EUR 90000.00");
        EXPECT_EQ(values[1].currency + " " + values[1].value + " " + values[1].account + " " + values[1].tag,
                  "USD 100250.00 DU1 NetLiquidation");
        const auto rows = s->account_summary();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value, "410000");
        const Trade* t = s->find_trade(1, 5);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->orderStatus.status, "Filled");
        // The late Submitted message carries 0 filled at price 0; the 3 and 10 of the Filled
        // message must survive it.
        EXPECT_EQ(t->orderStatus.filled, 3.0);
        EXPECT_EQ(t->orderStatus.avgFillPrice, 10.0);
        // The late status adds no entry either, otherwise there would be four.
        ASSERT_EQ(t->log.size(), 3u);  // PendingSubmit, Submitted, Filled
        EXPECT_EQ(t->log[2].status, "Filled");
        ASSERT_EQ(t->fills.size(), 1u);
        // The report is matched to the fill by execution id. The one for unknown.exec, with a
        // commission of 9, must not land here, hence the check for 1.25 below.
        EXPECT_TRUE(t->fills[0].hasCommissionReport);
        EXPECT_EQ(t->fills[0].commissionReport.execId, "0001f4e8.65a1.01.01");
        EXPECT_EQ(t->fills[0].commissionReport.currency, "USD");
        EXPECT_EQ(t->fills[0].commissionReport.commission, 1.25);
        // The session's own list of fills must show the commission report too, not just the
        // trade's.
        ASSERT_EQ(s->fills().size(), 1u);
        EXPECT_TRUE(s->fills()[0].hasCommissionReport);
        ASSERT_NE(s->ticker(44), nullptr);
        EXPECT_EQ(s->ticker(44)->lastTimestamp, "1797588000");
        // Both text ticks count as updates, but only type 45 sets lastTimestamp: "ignored" arrived
        // later, under type 32, and did not replace it.
        EXPECT_EQ(s->ticker(44)->updates, 2u);
    }
}

}  // namespace
