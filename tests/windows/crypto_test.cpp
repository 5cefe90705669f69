#include "platform/crypto.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/ed25519.h"
#include "platform/sha256_stream.h"

namespace tandrel::platform::crypto {
namespace {

std::string hex(const Sha256Digest& d) { return to_hex(d); }

TEST(WindowsCrypto, DigestsMatchTheirKnownAnswers) {
    struct Case {
        std::string data;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(sha256(c.data)), c.sha256) << c.data.size();
        Sha256Stream stream;
        for (std::size_t i = 0; i < c.data.size(); i += 777) stream.update(std::string_view(c.data).substr(i, 777));
        EXPECT_EQ(hex(stream.finish()), c.sha256) << c.data.size();
    }
    // RFC 4231, test cases 1 and 2; an empty key is a key of zero bytes.
    EXPECT_EQ(hex(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(WindowsCrypto, AesGcmSealsOpensAndRefusesAlteredData) {
    const std::string key(kAesGcmKeySize, 'k');
    for (const std::string plain : {std::string(), std::string("secret"), std::string(5000, 'p')}) {
        const auto sealed = aes256gcm_seal(key, plain, "aad");
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), kAesGcmNonceSize + plain.size() + kAesGcmTagSize);
        EXPECT_EQ(aes256gcm_open(key, *sealed, "aad"), plain);
        EXPECT_EQ(aes256gcm_open(key, *sealed, "other aad"), std::nullopt);
        EXPECT_EQ(aes256gcm_open(std::string(kAesGcmKeySize, 'x'), *sealed, "aad"), std::nullopt);
        std::string flipped = *sealed;
        flipped.back() = static_cast<char>(flipped.back() ^ 1);
        EXPECT_EQ(aes256gcm_open(key, flipped, "aad"), std::nullopt);
    }
    EXPECT_EQ(aes256gcm_seal("short", "x"), std::nullopt);
    EXPECT_EQ(aes256gcm_open(key, "tiny"), std::nullopt);
}

TEST(WindowsCrypto, RandomValuesDiffer) {
    const auto a = random_bytes(32), b = random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(random_bytes(0), std::string());
    const auto uuid = random_uuid_v4();
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->size(), 36u);
    EXPECT_EQ((*uuid)[14], '4');
}

// Until a reviewed Ed25519 is part of the Windows build, nothing verifies: an update is refused,
// never installed unchecked.
TEST(WindowsCrypto, Ed25519RefusesEverySignature) {
    EXPECT_FALSE(ed25519::verify(std::string(32, 'k'), "message", std::string(64, 's')));
    EXPECT_EQ(ed25519::generate(), std::nullopt);
}

}  // namespace
}  // namespace tandrel::platform::crypto
