#include "tws/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace std::string_literals;
using namespace tandrel::tws;

namespace {

TEST(Frame, EncodesBigEndianLengthThenPayload) {
    EXPECT_EQ(encode_frame("1\0002\0"s), "\0\0\0\0041\0002\0"s);
    EXPECT_EQ(encode_frame(""), "\0\0\0\0"s);
    const std::string big(0x01020304 & 0xffff, 'x');
    EXPECT_EQ(encode_frame(big).substr(0, 4), "\0\0\x03\x04"s);
}

TEST(FieldWriter, WritesEachKindOfField) {
    struct Case {
        const char* name;
        void (*write)(FieldWriter&);
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"int", [](FieldWriter& w) { w.add_int(-42); }, "-42\0"s},
        {"long", [](FieldWriter& w) { w.add_int(9007199254740993LL); }, "9007199254740993\0"s},
        {"double plain", [](FieldWriter& w) { w.add_double(101.25); }, "101.25\0"s},
        {"double integral", [](FieldWriter& w) { w.add_double(100.0); }, "100\0"s},
        {"double shortest", [](FieldWriter& w) { w.add_double(0.1 + 0.2); }, "0.30000000000000004\0"s},
        {"double big", [](FieldWriter& w) { w.add_double(1e20); }, "100000000000000000000\0"s},
        {"double tiny", [](FieldWriter& w) { w.add_double(1e-7); }, "1e-07\0"s},
        {"double negative zero", [](FieldWriter& w) { w.add_double(-0.0); }, "0\0"s},
        {"decimal fractional", [](FieldWriter& w) { w.add_decimal(0.3567); }, "0.3567\0"s},
        {"string", [](FieldWriter& w) { w.add_string("AAPL"); }, "AAPL\0"s},
        {"string with NUL is cleaned", [](FieldWriter& w) { w.add_string("A\0B"s); }, "AB\0"s},
        {"empty string", [](FieldWriter& w) { w.add_string(""); }, "\0"s},
        {"bool", [](FieldWriter& w) { w.add_bool(true).add_bool(false); }, "1\0000\0"s},
        {"unset", [](FieldWriter& w) { w.add_unset(); }, "\0"s},
        {"int max unset", [](FieldWriter& w) { w.add_int_max(kUnsetInt); }, "\0"s},
        {"int max set", [](FieldWriter& w) { w.add_int_max(7); }, "7\0"s},
        {"double max unset", [](FieldWriter& w) { w.add_double_max(kUnsetDouble); }, "\0"s},
        {"double max set", [](FieldWriter& w) { w.add_double_max(1.5); }, "1.5\0"s},
        {"decimal max unset", [](FieldWriter& w) { w.add_decimal_max(kUnsetDecimal); }, "\0"s},
    };
    for (const auto& c : cases) {
        FieldWriter w;
        c.write(w);
        EXPECT_EQ(w.payload(), c.expected) << c.name;
    }
}

TEST(FieldReader, ReadsBackWhatTheWriterWrote) {
    FieldWriter w;
    w.add_int(9).add_double(-3.75).add_decimal(12.5).add_string("SMART").add_bool(true).add_unset()
        .add_int_max(kUnsetInt).add_double_max(kUnsetDouble);
    FieldReader r(w.payload());
    EXPECT_EQ(r.next_int(), 9);
    EXPECT_EQ(r.next_double(), -3.75);
    EXPECT_EQ(r.next_decimal(), 12.5);
    EXPECT_EQ(r.next_string(), "SMART");
    EXPECT_TRUE(r.next_bool());
    EXPECT_EQ(r.next_int(), 0);  // empty reads as 0
    EXPECT_EQ(r.next_int_max(), kUnsetInt);
    EXPECT_EQ(r.next_double_max(), kUnsetDouble);
    EXPECT_TRUE(r.at_end());
}

TEST(FieldReader, ReadsTheTextsTwsSends) {
    struct Case {
        std::string field;
        double as_double;
    };
    const std::vector<Case> cases = {
        {"1.7976931348623157E308", kUnsetDouble}, {"Infinity", INFINITY}, {"-Infinity", -INFINITY},
        {"+2.5", 2.5}, {"1e3", 1000.0}, {"-0.01", -0.01},
    };
    for (const auto& c : cases) {
        const std::string payload = c.field + '\0';
        FieldReader r(payload);
        EXPECT_EQ(r.next_double(), c.as_double) << c.field;
    }
    const std::vector<std::string> unset_decimals = {"", "2147483647", "9223372036854775807",
                                                     "1.7976931348623157E308"};
    for (const auto& text : unset_decimals) {
        const std::string payload = text + '\0';
        FieldReader r(payload);
        EXPECT_EQ(r.next_decimal(), kUnsetDecimal) << text;
    }
    const std::string flags = "true\0false\0002\0"s;
    FieldReader r(flags);
    EXPECT_TRUE(r.next_bool());
    EXPECT_FALSE(r.next_bool());
    EXPECT_TRUE(r.next_bool());
}

TEST(FieldReader, RejectsBadFieldsWithAClearError) {
    struct Case {
        const char* name;
        std::string payload;
        void (*read)(FieldReader&);
        const char* message_part;
    };
    const std::vector<Case> cases = {
        {"text for int", "abc\0"s, [](FieldReader& r) { r.next_int(); }, "field 0: expected an integer, got 'abc'"},
        {"double for int", "1.5\0"s, [](FieldReader& r) { r.next_int(); }, "expected an integer"},
        {"int overflow", "99999999999\0"s, [](FieldReader& r) { r.next_int(); }, "32-bit"},
        {"long overflow", "99999999999999999999\0"s, [](FieldReader& r) { r.next_long(); }, "expected an integer"},
        {"text for double", "1.2.3\0"s, [](FieldReader& r) { r.next_double(); }, "expected a number"},
        {"text for decimal", "x\0"s, [](FieldReader& r) { r.next_decimal(); }, "decimal quantity"},
        {"inf decimal", "inf\0"s, [](FieldReader& r) { r.next_decimal(); }, "decimal quantity"},
        {"text for bool", "yes\0"s, [](FieldReader& r) { r.next_bool(); }, "flag"},
        {"truncated", "12"s, [](FieldReader& r) { r.next_int(); }, "field 0: truncated"},
        {"missing", "1\0"s, [](FieldReader& r) { r.next_int(); r.next_int(); }, "field 1: missing"},
        {"garbage shown escaped", "\x01\xff\0"s, [](FieldReader& r) { r.next_int(); }, "\\x01\\xff"},
        {"space padded", " 1\0"s, [](FieldReader& r) { r.next_int(); }, "expected an integer"},
    };
    for (const auto& c : cases) {
        FieldReader r(c.payload);
        try {
            c.read(r);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

std::vector<std::string> drain(FrameDecoder& d) {
    std::vector<std::string> out;
    std::string_view payload;
    while (d.next(payload) == FrameDecoder::Status::frame) out.emplace_back(payload);
    return out;
}

TEST(FrameDecoder, YieldsCompleteFramesWhateverTheChunking) {
    const std::vector<std::string> payloads = {"4\0002\0001\0"s, ""s, std::string(70000, 'z'), "9\0"s};
    std::string stream;
    for (const auto& p : payloads) append_frame(stream, p);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        FrameDecoder d;
        std::vector<std::string> got;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            d.feed(std::string_view(stream).substr(i, chunk));
            for (auto& f : drain(d)) got.push_back(std::move(f));
        }
        EXPECT_EQ(got, payloads) << "chunk " << chunk;
        EXPECT_FALSE(d.mid_frame());
    }
}

TEST(FrameDecoder, HoldsAnUnfinishedFrame) {
    FrameDecoder d;
    d.feed("\0\0\0\x05" "ab"s);
    std::string_view payload;
    EXPECT_EQ(d.next(payload), FrameDecoder::Status::need_more);
    EXPECT_TRUE(d.mid_frame());
    d.feed("c\0\0"s);
    ASSERT_EQ(d.next(payload), FrameDecoder::Status::frame);
    EXPECT_EQ(payload, "abc\0\0"s);
}

TEST(FrameDecoder, RejectsALengthAboveTheCapAndStaysFailed) {
    FrameDecoder d(1024);
    std::string stream = encode_frame("ok\0"s);
    stream += "\0\0\x04\x01"s;  // 1025
    stream += encode_frame("never\0"s);
    d.feed(stream);
    std::string_view payload;
    ASSERT_EQ(d.next(payload), FrameDecoder::Status::frame);
    EXPECT_EQ(d.next(payload), FrameDecoder::Status::bad_length);
    EXPECT_TRUE(d.failed());
    EXPECT_EQ(d.bad_length_value(), 1025u);
    d.feed(encode_frame("more\0"s));
    EXPECT_EQ(d.next(payload), FrameDecoder::Status::bad_length);

    FrameDecoder huge;
    huge.feed("\xff\xff\xff\xff"s);
    EXPECT_EQ(huge.next(payload), FrameDecoder::Status::bad_length);
}

}  // namespace
