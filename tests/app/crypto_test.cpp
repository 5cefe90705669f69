// platform/crypto and platform/data_protection.
#include <sys/stat.h>

#include <set>
#include <regex>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"

namespace tandrel::platform {
namespace {

using app::testing::TempDir;

std::string hex(const crypto::Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Crypto, Sha256KnownVectors) {
    EXPECT_EQ(hex(crypto::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Base64EncodeTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(crypto::base64_encode(plain), encoded);
        auto decoded = crypto::base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, plain);
    }
}

TEST(Crypto, Base64DecodeRejectsMalformedText) {
    for (const char* bad : {"Zg=", "Zm9v!", "Z===", "=Zm9", "Zm=v", "TANDREL-PROTECTED v1", "Zm9v\n"}) {
        EXPECT_FALSE(crypto::base64_decode(bad)) << bad;
    }
}

TEST(Crypto, RandomUuidsAreVersion4AndDistinct) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = crypto::random_uuid_v4();
        ASSERT_TRUE(id);
        ASSERT_EQ(id->size(), 36u);
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Crypto, AesGcmSealsAndDetectsTampering) {
    const std::string key(32, 'k');
    auto sealed = crypto::aes256gcm_seal(key, "secret text", "aad");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 12 + 11 + 16u);
    EXPECT_EQ(sealed->find("secret"), std::string::npos);
    auto opened = crypto::aes256gcm_open(key, *sealed, "aad");
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "secret text");

    EXPECT_FALSE(crypto::aes256gcm_open(std::string(32, 'x'), *sealed, "aad"));  // wrong key
    EXPECT_FALSE(crypto::aes256gcm_open(key, *sealed, "other"));                 // wrong aad
    std::string flipped = *sealed;
    flipped[14] = static_cast<char>(flipped[14] ^ 1);
    EXPECT_FALSE(crypto::aes256gcm_open(key, flipped, "aad"));
    EXPECT_FALSE(crypto::aes256gcm_open(key, sealed->substr(0, 20), "aad"));
    EXPECT_FALSE(crypto::aes256gcm_seal("short", "x"));
    // A fresh nonce each time: the same text never seals the same way twice.
    EXPECT_NE(*crypto::aes256gcm_seal(key, "same"), *crypto::aes256gcm_seal(key, "same"));
}

TEST(DataProtection, RoundTripBindsToUserSecretAndMachine) {
    TempDir dir;
    const auto key_file = dir.path() / "cfg" / "tandrel" / "user.key";
    DataProtector here(key_file, "machine-A");
    auto sealed = here.protect(R"({"token":"abc"})");
    ASSERT_TRUE(sealed.data) << sealed.error;
    EXPECT_EQ(sealed.data->find("abc"), std::string::npos);

    auto plain = here.unprotect(*sealed.data);
    ASSERT_TRUE(plain.data) << plain.error;
    EXPECT_EQ(*plain.data, R"({"token":"abc"})");

    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another machine id with the same user secret cannot read it.
    EXPECT_FALSE(DataProtector(key_file, "machine-B").unprotect(*sealed.data).data);
    // Another user secret (another user, or the secret lost and created anew) cannot either.
    DataProtector other_user(dir.path() / "other" / "user.key", "machine-A");
    ASSERT_TRUE(other_user.protect("x").data);
    EXPECT_FALSE(other_user.unprotect(*sealed.data).data);
}

TEST(DataProtection, UnprotectNeverCreatesTheSecret) {
    TempDir dir;
    const auto key_file = dir.path() / "tandrel" / "user.key";
    DataProtector protector(key_file, "m");
    auto result = protector.unprotect("TDP1" + std::string(40, 'x'));
    EXPECT_FALSE(result.data);
    EXPECT_FALSE(std::filesystem::exists(key_file));
}

TEST(DataProtection, DamagedKeyFileIsReportedNotReplaced) {
    TempDir dir;
    const auto key_file = dir.path() / "user.key";
    app::testing::write_file(key_file, "too short");
    ::chmod(key_file.c_str(), 0600);
    auto result = DataProtector(key_file, "m").protect("x");
    EXPECT_FALSE(result.data);
    EXPECT_NE(result.error.find("damaged"), std::string::npos);
    EXPECT_EQ(app::testing::read_file(key_file), "too short");
}

}  // namespace
}  // namespace tandrel::platform
