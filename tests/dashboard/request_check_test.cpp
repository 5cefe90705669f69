// Which requests the dashboard lets through, and the access key itself.
#include <set>

#include <gtest/gtest.h>

#include "dashboard/access_key.h"
#include "dashboard/request_check.h"

namespace tandrel::dashboard {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

// `key` is a view and owns nothing; the cases point it at string literals and at `kKey`, which
// outlive the table.
struct RequestCase {
    const char* label;
    const char* method;
    const char* host;
    std::string_view key;
    RequestVerdict expected;
};

// The key is judged before the method: POST without it is forbidden, and with it merely not
// allowed. The Host must match in both name and port, so 8766 or a missing port fails although the
// key is right.
TEST(RequestCheck, OnlyGetWithTheKeyAndTheOwnHostPasses) {
    const RequestCase cases[] = {
        {"the page itself", "GET", "127.0.0.1:8765", kKey, RequestVerdict::allowed},
        {"localhost", "GET", "localhost:8765", kKey, RequestVerdict::allowed},
        {"localhost in capitals", "GET", "LocalHost:8765", kKey, RequestVerdict::allowed},
        {"no key", "GET", "127.0.0.1:8765", "", RequestVerdict::forbidden},
        {"a wrong key", "GET", "127.0.0.1:8765", "0123456789abcdef0123456789abcdef0123456789abcdee", RequestVerdict::forbidden},
        {"the key's first half", "GET", "127.0.0.1:8765", kKey.substr(0, 24), RequestVerdict::forbidden},
        {"the key and more", "GET", "127.0.0.1:8765", "0123456789abcdef0123456789abcdef0123456789abcdef0", RequestVerdict::forbidden},
        {"a rebound name", "GET", "evil.example:8765", kKey, RequestVerdict::forbidden},
        {"a name ending in localhost", "GET", "notlocalhost:8765", kKey, RequestVerdict::forbidden},
        {"another port", "GET", "127.0.0.1:8766", kKey, RequestVerdict::forbidden},
        {"no port", "GET", "127.0.0.1", kKey, RequestVerdict::forbidden},
        {"no Host header", "GET", "", kKey, RequestVerdict::forbidden},
        {"another interface", "GET", "192.168.1.5:8765", kKey, RequestVerdict::forbidden},
        {"POST with the key", "POST", "127.0.0.1:8765", kKey, RequestVerdict::method_not_allowed},
        {"DELETE with the key", "DELETE", "127.0.0.1:8765", kKey, RequestVerdict::method_not_allowed},
        {"POST without the key", "POST", "127.0.0.1:8765", "", RequestVerdict::forbidden},
    };
    for (const RequestCase& c : cases) {
        EXPECT_EQ(check_request({c.method, c.host, c.key}, kKey, 8765), c.expected) << c.label;
    }
}

// Two empty strings compare equal, as the equality table below confirms, so `check_request` must
// refuse an empty access key on its own account.
TEST(RequestCheck, AnEmptyAccessKeyOpensNothing) {
    EXPECT_EQ(check_request({"GET", "127.0.0.1:8765", ""}, "", 8765), RequestVerdict::forbidden);
}

// The last pair differs only after a NUL byte. The explicit length of 3 keeps that byte in the
// views, and a comparison that stopped there would call them equal. The table checks results, not
// timing.
TEST(AccessKey, EqualityTableInConstantTime) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {{"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
                 {"", "", true},       {"", "a", false},      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false}};
    for (const auto& c : cases) EXPECT_EQ(equal_in_constant_time(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(AccessKey, IsLongRandomHexAndNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto key = generate_access_key();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->size(), 2 * kAccessKeyBytes);
        // A hex digit carries 4 bits, so the key needs at least 32 digits to reach 128 bits.
        EXPECT_GE(key->size() * 4, 128u);
        EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
        seen.insert(*key);
    }
    // The set drops duplicates, so a size of 20 means no key came twice.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(AccessKey, TheMaskedFormHidesAllButTheStart) {
    const std::string key(kKey);
    const std::string masked = masked_access_key(key);
    EXPECT_EQ(masked.rfind("0123", 0), 0u);
    // The sample key repeats every 16 characters, so this piece, "456789ab", also occurs at
    // positions 20 and 36; a masked form that showed either of those stretches would fail as well.
    EXPECT_EQ(masked.find(key.substr(4, 8)), std::string::npos);
}

}  // namespace
}  // namespace tandrel::dashboard
