#include "platform/json_read.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tandrel::platform::json_read {
namespace {

using nlohmann::json;

// One document holding every kind of value the readers meet.
json sample() {
    return json::parse(R"({
        "s": "text", "empty_s": "", "i": 42, "neg": -7, "f": 12.5, "whole_f": 3.0,
        "t": true, "n": null, "obj": {"a": 1}, "arr": [1, 2],
        "big_u": 18446744073709551615, "huge_f": 1e300, "num_s": " 12.5 ",
        "exp_s": "-1.5e3", "plus_s": "+7", "dot_s": ".5", "trail_dot_s": "5.",
        "nan_s": "nan", "inf_s": "inf", "hex_s": "0x10", "comma_s": "1,5", "blank_s": "  ",
        "sign_s": "-", "junk_s": "12abc", "overflow_s": "1e999", "exp_only_s": "1e",
        "max_ll": 9223372036854775807, "min_ll": -9223372036854775808,
        "two63_f": 9223372036854775808.0
    })");
}

TEST(JsonRead, NonObjectsGiveDefaults) {
    for (const json& j : {json(), json(5), json("s"), json::array({1, 2}), json(true),
                          json(json::value_t::discarded)}) {
        EXPECT_EQ(get_string(j, "s", "d"), "d") << j.dump();
        EXPECT_EQ(get_double(j, "f", 1.5), 1.5);
        EXPECT_EQ(get_int(j, "i", 9), 9);
        EXPECT_EQ(get_bool(j, "t", true), true);
        EXPECT_FALSE(opt_string(j, "s"));
        EXPECT_FALSE(opt_number_lenient(j, "num_s"));
        EXPECT_EQ(get_object(j, "obj"), json::object());
        EXPECT_EQ(get_array(j, "arr"), json::array());
    }
}

TEST(JsonRead, StringsOnlyFromStrings) {
    const json j = sample();
    EXPECT_EQ(get_string(j, "s", "d"), "text");
    EXPECT_EQ(get_string(j, "empty_s", "d"), "");  // present and a string: not the default
    for (const char* key : {"i", "f", "t", "n", "obj", "arr", "missing"}) {
        EXPECT_EQ(get_string(j, key, "d"), "d") << key;
        EXPECT_FALSE(opt_string(j, key)) << key;
    }
}

TEST(JsonRead, Doubles) {
    const json j = sample();
    struct Case {
        const char* key;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"f", 12.5},      {"i", 42.0},      {"neg", -7.0},         {"whole_f", 3.0},
        {"huge_f", 1e300}, {"big_u", 18446744073709551615.0},
        {"num_s", std::nullopt},  // text is not a number here, only in the lenient reader
        {"t", std::nullopt},      {"n", std::nullopt},  {"obj", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opt_double(j, c.key), c.expected) << c.key;
        EXPECT_EQ(get_double(j, c.key, -1.0), c.expected.value_or(-1.0)) << c.key;
    }
}

TEST(JsonRead, NonFiniteNumbersAreNotNumbers) {
    json j;
    j["nan"] = std::numeric_limits<double>::quiet_NaN();
    j["inf"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(opt_double(j, "nan"));
    EXPECT_FALSE(opt_double(j, "inf"));
    EXPECT_EQ(get_double(j, "nan", 2.0), 2.0);
    EXPECT_FALSE(opt_int(j, "inf"));
    EXPECT_FALSE(opt_number_lenient(j, "nan"));
}

TEST(JsonRead, Integers) {
    const json j = sample();
    struct Case {
        const char* key;
        std::optional<long long> expected;
    };
    const Case cases[] = {
        {"i", 42},
        {"neg", -7},
        {"whole_f", 3},
        {"f", std::nullopt},      // 12.5 has a fraction
        {"big_u", std::nullopt},  // above the range of long long
        {"huge_f", std::nullopt},
        {"two63_f", std::nullopt},
        {"max_ll", std::numeric_limits<long long>::max()},
        {"min_ll", std::numeric_limits<long long>::min()},
        {"s", std::nullopt},
        {"t", std::nullopt},
        {"n", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opt_int(j, c.key), c.expected) << c.key;
        EXPECT_EQ(get_int(j, c.key, -1), c.expected.value_or(-1)) << c.key;
    }
}

TEST(JsonRead, BooleansOnlyFromBooleans) {
    const json j = sample();
    EXPECT_EQ(opt_bool(j, "t"), true);
    EXPECT_TRUE(get_bool(j, "t", false));
    for (const char* key : {"i", "s", "n", "missing"}) {
        EXPECT_FALSE(opt_bool(j, key)) << key;
        EXPECT_TRUE(get_bool(j, key, true)) << key;
    }
}

TEST(JsonRead, LenientNumbers) {
    const json j = sample();
    struct Case {
        const char* key;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"f", 12.5},
        {"i", 42.0},
        {"num_s", 12.5},
        {"exp_s", -1500.0},
        {"plus_s", 7.0},
        {"dot_s", 0.5},
        {"trail_dot_s", 5.0},
        {"nan_s", std::nullopt},
        {"inf_s", std::nullopt},
        {"hex_s", std::nullopt},
        {"comma_s", std::nullopt},
        {"blank_s", std::nullopt},
        {"empty_s", std::nullopt},
        {"sign_s", std::nullopt},
        {"junk_s", std::nullopt},
        {"overflow_s", std::nullopt},
        {"exp_only_s", std::nullopt},
        {"t", std::nullopt},
        {"n", std::nullopt},
        {"arr", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(opt_number_lenient(j, c.key), c.expected) << c.key;
    EXPECT_EQ(lenient_number(json("3.25")), 3.25);
    EXPECT_FALSE(lenient_number(json::object()));
}

TEST(JsonRead, ObjectsAndArrays) {
    const json j = sample();
    EXPECT_EQ(get_object(j, "obj"), json({{"a", 1}}));
    EXPECT_EQ(get_array(j, "arr"), json::array({1, 2}));
    EXPECT_EQ(get_object(j, "arr"), json::object());
    EXPECT_EQ(get_array(j, "obj"), json::array());
    EXPECT_EQ(get_object(j, "n"), json::object());
    EXPECT_EQ(get_array(j, "missing"), json::array());
}

TEST(JsonRead, Parse) {
    EXPECT_EQ(parse(R"({"a": [1, 2]})"), json::parse(R"({"a": [1, 2]})"));
    EXPECT_EQ(parse("null"), json());
    for (const char* bad : {"", "{", "{\"a\":}", "nan", "[1,]", "{} extra", "\xff"}) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string sibling_arrays(int count) {
    std::string t = "[]";
    for (int i = 1; i < count; ++i) t += ",[]";
    return t;
}

struct DepthCase {
    const char* name;
    std::string text;
    bool accepted;
};

class ParseDepth : public ::testing::TestWithParam<DepthCase> {};

// A tree nested deeper than kMaxDepth would overflow the stack of the code that later writes,
// copies or compares it; both parsers refuse it, and strings are not nesting.
TEST_P(ParseDepth, DeeperThanTheLimitIsRefusedByBothParsers) {
    const DepthCase& c = GetParam();
    EXPECT_EQ(nesting_within(c.text), c.accepted);
    EXPECT_EQ(parse(c.text).has_value(), c.accepted);
    EXPECT_EQ(parse_ordered(c.text).has_value(), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDepth,
    ::testing::Values(
        DepthCase{"scalar", "42", true},
        DepthCase{"arrays_at_the_limit", nested_arrays(kMaxDepth), true},
        DepthCase{"arrays_one_beyond", nested_arrays(kMaxDepth + 1), false},
        DepthCase{"arrays_100000_deep", nested_arrays(100000), false},
        DepthCase{"objects_beyond", [] {
                      std::string t;
                      for (int i = 0; i <= kMaxDepth; ++i) t += "{\"a\":";
                      return t + "1" + std::string(kMaxDepth + 1, '}');
                  }(),
                  false},
        DepthCase{"siblings_are_not_depth", "[" + sibling_arrays(1000) + "]", true},
        DepthCase{"brackets_inside_strings", "{\"a\": \"" + std::string(1000, '[') + "\\\"{{{\"}", true},
        DepthCase{"deep_inside_an_answer", R"({"signals": [{"id": 1, "extra_data": )" + nested_arrays(100000) + "}]}",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel::platform::json_read
