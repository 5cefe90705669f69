/*
 * Checks that data protected for the current Windows user opens again unchanged and that altered
 * input is refused with the right message. Results carry either data or an error text. Two
 * refusals are told apart: input that does not have the protected form, and input that has it but
 * does not open.
 */
#include "platform/data_protection.h"

#include <string>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

TEST(WindowsDataProtection, SealedDataOpensForTheSameUser) {
    const DataProtector protector = DataProtector::for_current_user();
    // The explicit length 9 keeps the leading zero byte, at which a plain C string would end.
    const std::string cases[] = {"", "token-123", std::string("\0binary\xff\x01", 9), std::string(100000, 'z'),
                                 "Contraseña €"};
    for (const auto& plain : cases) {
        const auto sealed = protector.protect(plain);
        ASSERT_TRUE(sealed.data) << sealed.error;
        // The size test leaves out the empty text, which find() would report at position 0 of
        // anything.
        if (plain.size() > 4) EXPECT_EQ(sealed.data->find(plain), std::string::npos) << "the plain text shows";
        const auto opened = protector.unprotect(*sealed.data);
        ASSERT_TRUE(opened.data) << opened.error;
        EXPECT_EQ(*opened.data, plain);
    }
}

TEST(WindowsDataProtection, AlteredOrForeignDataDoesNotOpen) {
    const DataProtector protector = DataProtector::for_current_user();
    const auto sealed = protector.protect("secret");
    ASSERT_TRUE(sealed.data);
    std::string flipped = *sealed.data;
    // A change in the middle leaves the leading bytes alone, so the input still passes as
    // protected data and fails only on opening. The "Linux form" case replaces the first four
    // bytes and so gets the other message.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    std::string cut = sealed.data->substr(0, sealed.data->size() - 1);
    struct Case {
        const char* name;
        std::string data;
        const char* error;
    };
    const Case cases[] = {
        {"a flipped byte", flipped, "data protected for another user or machine, or damaged"},
        {"cut short", cut, "data protected for another user or machine, or damaged"},
        {"plain text", "secret", "not protected data"},
        {"the Linux form", "TDP1" + sealed.data->substr(4), "not protected data"},
        {"empty", "", "not protected data"},
    };
    for (const auto& c : cases) {
        const auto opened = protector.unprotect(c.data);
        EXPECT_FALSE(opened.data) << c.name;
        EXPECT_EQ(opened.error, c.error) << c.name;
    }
}

}  // namespace
}  // namespace tandrel::platform
