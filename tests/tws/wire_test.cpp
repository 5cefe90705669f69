#include "tws/wire.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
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

// Integers are read by hand: every boundary of the 64-bit range and every malformed form.
TEST(FieldReader, ReadsIntegersAtTheEdgesOfTheirRange) {
    struct Case {
        std::string text;
        bool ok;
        std::int64_t value;
    };
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"7", true, 7},
        {"+5", true, 5},
        {"-1", true, -1},
        {"1376098375", true, 1376098375},
        {"999999999999999999", true, 999999999999999999LL},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"00000000000000000000042", true, 42},
        {"12a", false, 0},
        {"a", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"1.5", false, 0},
        {" 1", false, 0},
        {"+-5", false, 0},
    };
    for (const auto& c : cases) {
        const std::string payload = c.text + '\0';
        FieldReader r(payload);
        if (c.ok) {
            EXPECT_EQ(r.next_long(), c.value) << c.text;
        } else {
            EXPECT_THROW(r.next_long(), DecodeError) << c.text;
        }
    }
}

// Plain decimals take a shortcut; it must give the very double std::from_chars gives.
TEST(FieldReader, ReadsDecimalsAsTheStandardLibraryDoes) {
    std::vector<std::string> texts = {"0", "-0", "0.1", "0.30000000000000004", "187.31", "187.010000",
                                      "-3.75", "1e-07", "1.7976931348623157E308", "123456789012345",
                                      "1234567890123456", "0.000000000000001234", "5.", ".5",
                                      "9007199254740993", "99.99999999999999", "42"};
    std::uint64_t state = 88172645463325252ull;  // xorshift: many prices and quantities
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const auto whole = std::to_string(state % 100000);
        const auto places = static_cast<int>((state >> 20) % 12);
        std::string fraction = std::to_string((state >> 24) % 1000000000000ull);
        fraction.resize(static_cast<std::size_t>(places), '0');
        texts.push_back(places == 0 ? whole : whole + "." + fraction);
    }
    for (const auto& text : texts) {
        std::string_view digits = text;
        double expected = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
        ASSERT_TRUE(ec == std::errc{} && ptr == digits.data() + digits.size()) << text;
        const std::string payload = text + '\0';
        FieldReader r(payload);
        const double got = r.next_double();
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << ": " << got << " != " << expected;
    }
    for (const char* bad : {"1.2.3", "1,5", "abc", "-", ".", "1e", "12 "}) {
        const std::string payload = std::string(bad) + '\0';
        FieldReader r(payload);
        EXPECT_THROW(r.next_double(), DecodeError) << bad;
    }
}

// The separator is looked for eight bytes at a time: fields of every length around that step,
// and a last field without its NUL, still split exactly.
TEST(FieldReader, SplitsFieldsOfEveryLength) {
    for (std::size_t first = 0; first < 20; ++first) {
        for (std::size_t second = 0; second < 20; ++second) {
            const std::string a(first, 'a');
            const std::string b(second, 'b');
            const std::string payload = a + '\0' + b + '\0';
            FieldReader r(payload);
            EXPECT_EQ(r.next_string(), a);
            EXPECT_EQ(r.next_string(), b);
            EXPECT_TRUE(r.at_end());
            EXPECT_THROW(r.next_string(), DecodeError);
            const std::string truncated = a + '\0' + b;  // no NUL after the last field
            FieldReader t(truncated);
            EXPECT_EQ(t.next_string(), a);
            if (second == 0) {
                EXPECT_TRUE(t.at_end());
            } else {
                EXPECT_THROW(t.next_string(), DecodeError) << first << "/" << second;
            }
        }
    }
}

}  // namespace
