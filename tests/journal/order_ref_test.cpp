#include <limits>

#include <gtest/gtest.h>

#include "journal/order_ref.h"

namespace tandrel::journal {
namespace {

constexpr long long kMaxSignal = std::numeric_limits<long long>::max();

TEST(OrderRef, MakesTheDocumentedForm) {
    EXPECT_EQ(make_order_ref(1234, 1), "tdl-1234-1");
    EXPECT_EQ(make_order_ref(7, 12), "tdl-7-12");
}

TEST(OrderRef, RoundTripsWithinTheBrokersLimits) {
    const struct { long long signal_id, attempt; } cases[] = {
        {1, 1}, {42, 3}, {1'000'000, 9}, {kMaxSignal, 1}, {1, kOrderRefMaxAttempt}, {kMaxSignal, kOrderRefMaxAttempt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.signal_id << "/" << c.attempt);
        const auto ref = make_order_ref(c.signal_id, c.attempt);
        ASSERT_TRUE(ref);
        EXPECT_LE(ref->size(), kOrderRefMaxLength);  // the MT5 order comment holds 31 characters
        for (const char ch : *ref) {
            EXPECT_TRUE(ch >= 0x21 && ch <= 0x7e) << "not printable ASCII: " << int(ch);
        }
        EXPECT_EQ(parse_order_ref(*ref), (OrderRef{c.signal_id, c.attempt}));
    }
    EXPECT_EQ(make_order_ref(kMaxSignal, kOrderRefMaxAttempt)->size(), kOrderRefMaxLength);
}

TEST(OrderRef, RefusesToMakeWhatWouldNotFitOrMeanNothing) {
    const struct { long long signal_id, attempt; } cases[] = {
        {0, 1}, {-5, 1}, {1, 0}, {1, -1}, {1, kOrderRefMaxAttempt + 1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(make_order_ref(c.signal_id, c.attempt)) << c.signal_id << "/" << c.attempt;
    }
}

TEST(OrderRef, ParsesOnlyWhatItMakes) {
    const char* refused[] = {
        "", "tdl-", "tdl-1", "tdl-1-", "tdl--1", "tdl-0-1", "tdl-1-0", "tdl-01-1", "tdl-1-01", "tdl-+1-1",
        "tdl--1-1", "TDL-1-1", "tdl-1-1x", "tdl-1-2-3", " tdl-1-1", "tdl-1-1 ", "abc-1-1", "tdl-1-10000000",
        "tdl-9223372036854775808-1",  // above the largest signal id
        "tdl-1-1\n", "tdl-\xd9\xa1-1",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parse_order_ref(text)) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace tandrel::journal
