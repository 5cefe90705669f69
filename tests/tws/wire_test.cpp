#include "tws/wire.h"
#include "tws/field_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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
                                      "-3.75", "1e-07", "1.7976931348623157E308", "1.7976931348623157e+308",
                                      "123456789012345",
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

// The separators are looked for in blocks: fields of every length around a step, and a last
// field without its NUL, still split exactly.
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

// The bytes of a payload in an allocation of exactly their size, so that a read past the end
// is caught by AddressSanitizer (a std::string may hold spare room after its text).
class ExactBytes {
public:
    explicit ExactBytes(const std::string& text) : size_(text.size()), bytes_(new char[text.size() + (text.empty() ? 1 : 0)]) {
        std::memcpy(bytes_.get(), text.data(), text.size());
    }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// Payloads of every length up to four scan blocks, with fields of random lengths (empty ones,
// ones longer than a block) and with or without a last NUL: the reader gives exactly the fields
// a plain split gives, then the end, and a field without its NUL is missing, never read past.
TEST(FieldReader, SplitsPayloadsOfEveryLengthAcrossScanBlocks) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next_random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::size_t length = 0; length <= 260; ++length) {
        for (int variant = 0; variant < 8; ++variant) {
            std::string payload;
            std::vector<std::string> fields;
            while (payload.size() < length) {
                const std::uint64_t r = next_random();
                // Mostly short fields, some past a block; the last one fills the length exactly.
                const std::size_t field = std::min<std::size_t>(r % 4 == 0 ? r % 90 : r % 9,
                                                                length - payload.size() - 1);
                fields.emplace_back(field, static_cast<char>('a' + r % 26));
                payload += fields.back();
                payload += '\0';
            }
            const bool unterminated = variant % 2 == 1 && !payload.empty();
            std::string tail;
            if (unterminated) {
                tail = fields.back();
                payload.pop_back();  // the last field loses its NUL
                fields.pop_back();
            }
            const ExactBytes bytes(payload);
            FieldReader r(bytes.view());
            for (const auto& expected : fields) {
                ASSERT_EQ(r.next_string(), expected) << "length " << length << ", variant " << variant;
            }
            if (unterminated && !tail.empty()) {
                EXPECT_FALSE(r.at_end());
                EXPECT_THROW(r.next_string(), DecodeError) << "length " << length;
            } else {
                EXPECT_TRUE(r.at_end()) << "length " << length;
                EXPECT_THROW(r.next_string(), DecodeError) << "length " << length;
            }
        }
    }
}

// The frames straight out of the caller's bytes give what feed() and next() give, whatever the
// chunking, frames held from an earlier feed() included.
TEST(FrameDecoder, FeedsFramesWithoutCopyingAsFeedAndNextDo) {
    const std::vector<std::string> payloads = {"4\0002\0001\0"s, ""s, std::string(300, 'z'), "9\0"s,
                                               "1\0006\000101\0001\000187.31\000100\0000\0"s};
    std::string stream;
    for (int round = 0; round < 3; ++round) {
        for (const auto& p : payloads) append_frame(stream, p);
    }
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round) expected.insert(expected.end(), payloads.begin(), payloads.end());
    for (std::size_t chunk = 1; chunk <= stream.size(); chunk += chunk < 40 ? 1 : 37) {
        FrameDecoder d;
        std::vector<std::string> got;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            const ExactBytes bytes(stream.substr(i, chunk));
            ASSERT_TRUE(d.feed_frames(bytes.view().data(), bytes.view().size(), [&](std::string_view p) {
                got.emplace_back(p);
                return true;
            }));
        }
        EXPECT_EQ(got, expected) << "chunk " << chunk;
        EXPECT_FALSE(d.mid_frame()) << "chunk " << chunk;
    }
    // Frames fed earlier and not yet taken come first.
    FrameDecoder d;
    d.feed(encode_frame("held\0"s) + "\0\0"s);
    std::vector<std::string> got;
    const std::string rest = "\0\x03"s + "ab\0"s + encode_frame("new\0"s);
    ASSERT_TRUE(d.feed_frames(rest.data(), rest.size(), [&](std::string_view p) {
        got.emplace_back(p);
        return true;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"held\0"s, "ab\0"s, "new\0"s}));
}

// A caller that stops after a frame finds the frames it did not take with next(), in order.
TEST(FrameDecoder, KeepsWhatACallerStoppedBefore) {
    std::string stream;
    for (const char* p : {"a\0", "b\0", "c\0"}) append_frame(stream, std::string(p, 2));
    stream += "\0\0\0\x09" "part"s;  // an unfinished fourth frame
    for (std::size_t first_chunk : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
        FrameDecoder d;
        std::vector<std::string> got;
        const auto stop_after_one = [&](std::string_view p) {
            got.emplace_back(p);
            return got.size() < 2;
        };
        ASSERT_TRUE(d.feed_frames(stream.data(), first_chunk, stop_after_one));
        ASSERT_TRUE(d.feed_frames(stream.data() + first_chunk, stream.size() - first_chunk, stop_after_one));
        for (auto& f : drain(d)) got.push_back(std::move(f));
        EXPECT_EQ(got, (std::vector<std::string>{"a\0"s, "b\0"s, "c\0"s})) << first_chunk;
        EXPECT_TRUE(d.mid_frame());
        d.feed("12345"s);
        EXPECT_EQ(drain(d), std::vector<std::string>{"part12345"s});
    }
}

// A length above the cap ends the stream, in the caller's bytes or in a held frame's head.
TEST(FrameDecoder, FeedingFramesRejectsALengthAboveTheCap) {
    const std::string bad = encode_frame("ok\0"s) + "\0\0\x04\x01"s + encode_frame("never\0"s);
    for (std::size_t split : {std::size_t{0}, std::size_t{6}, std::size_t{8}, std::size_t{9}}) {
        FrameDecoder d(1024);
        std::vector<std::string> got;
        const auto keep = [&](std::string_view p) {
            got.emplace_back(p);
            return true;
        };
        bool sound = d.feed_frames(bad.data(), split, keep);
        if (sound) sound = d.feed_frames(bad.data() + split, bad.size() - split, keep);
        EXPECT_FALSE(sound) << split;
        EXPECT_TRUE(d.failed());
        EXPECT_EQ(d.bad_length_value(), 1025u);
        EXPECT_EQ(got, std::vector<std::string>{"ok\0"s}) << split;
        const std::string more = encode_frame("more\0"s);
        EXPECT_FALSE(d.feed_frames(more.data(), more.size(), keep));
        EXPECT_EQ(got.size(), 1u);
    }
}

}  // namespace

// A double's bytes: equal texts for equal values, -0 and 0 told apart.
std::string bits_of(double value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// FieldCursor reads a field in one walk and, where it cannot, leaves the frame to FieldReader:
// every read of every text gives what FieldReader gives, or fails where FieldReader throws, and
// stops where FieldReader stops. Texts at every offset around the cursor's 64-byte masks.
TEST(FieldCursor, ReadsEveryTextAsFieldReaderDoes) {
    const std::vector<std::string> texts = {
        "", "0", "-0", "1", "7", "+5", "-1", "007", "42", "999999999", "2147483647", "2147483648",
        "-2147483648", "-2147483649", "1376098375", "999999999999999999", "9223372036854775807",
        "9223372036854775808", "-9223372036854775808", "00000000000000000000042", "187.31", "-3.75", ".5", "-.5",
        "5.", ".", "-", "+", "1.5", "0.30000000000000004", "123456789012345", "1234567890123456",
        "123456789.5", "1234567890", "-1.6399999999999864", "1e-07", "1.7976931348623157E308",
        "1.7976931348623157e+308", "+1.5", "inf", "nan", "1.2.3", "12a", " 1", "true", "True", "false", "False",
        "abc", "AAPL", "20261218 15:17:40 US/Eastern", std::string(70, 'x')};
    // Each read as both readers name it; the result as comparable bytes ("" when it failed).
    struct Read {
        const char* name;
        std::string (*reader)(FieldReader&);
        std::string (*cursor)(FieldCursor&);
    };
    const std::vector<Read> reads = {
        {"int", [](FieldReader& r) { return std::to_string(r.next_int()); },
         [](FieldCursor& c) { return std::to_string(c.next_int()); }},
        {"int max", [](FieldReader& r) { return std::to_string(r.next_int_max()); },
         [](FieldCursor& c) { return std::to_string(c.next_int_max()); }},
        {"long", [](FieldReader& r) { return std::to_string(r.next_long()); },
         [](FieldCursor& c) { return std::to_string(c.next_long()); }},
        {"long max", [](FieldReader& r) { return std::to_string(r.next_long_max()); },
         [](FieldCursor& c) { return std::to_string(c.next_long_max()); }},
        {"double", [](FieldReader& r) { return bits_of(r.next_double()); },
         [](FieldCursor& c) { return bits_of(c.next_double()); }},
        {"double max", [](FieldReader& r) { return bits_of(r.next_double_max()); },
         [](FieldCursor& c) { return bits_of(c.next_double_max()); }},
        {"decimal", [](FieldReader& r) { return bits_of(r.next_decimal()); },
         [](FieldCursor& c) { return bits_of(c.next_decimal()); }},
        {"bool", [](FieldReader& r) { return std::string(r.next_bool() ? "1" : "0"); },
         [](FieldCursor& c) { return std::string(c.next_bool() ? "1" : "0"); }},
        {"string", [](FieldReader& r) { return "[" + std::string(r.next_string()) + "]"; },
         [](FieldCursor& c) { return "[" + std::string(c.next_string()) + "]"; }},
    };
    for (const std::size_t before : {0, 1, 2, 15, 16, 17, 47, 62, 63, 64, 65}) {
        for (const auto& text : texts) {
            for (const bool terminated : {true, false}) {
                // Filler fields of `before` bytes in all, the text, then (when terminated) a next field.
                std::string payload;
                std::size_t fillers = 0;
                for (std::size_t left = before; left > 0; ++fillers) {
                    const std::size_t take = std::min<std::size_t>(left, 1 + fillers % 9);
                    payload += std::string(take - 1, 'f') + '\0';
                    left -= take;
                }
                payload += text;
                if (terminated) payload += "\0next\0"s;
                for (const auto& read : reads) {
                    FieldReader r(payload);
                    FieldCursor c(payload);
                    for (std::size_t i = 0; i < fillers; ++i) {
                        r.skip();
                        c.skip();
                    }
                    std::string expected;
                    bool refused = false;
                    try {
                        expected = read.reader(r);
                    } catch (const DecodeError&) {
                        refused = true;
                    }
                    const std::string got = read.cursor(c);
                    const std::string where = std::string(read.name) + " of '" + text + "' after " +
                                              std::to_string(before) + " bytes" + (terminated ? "" : ", no NUL");
                    ASSERT_EQ(!c.ok(), refused) << where;
                    if (refused) continue;
                    EXPECT_EQ(got, expected) << where;
                    EXPECT_EQ(c.next_string(), r.next_string()) << "the field after " << where;
                    EXPECT_TRUE(c.ok()) << where;
                }
            }
        }
    }
}
