/*
 * Checks the cryptography used on Windows: digests and MACs against known answers, AES-GCM by
 * round trips and altered input, random values by size and difference, and Ed25519 with a fixed
 * key and signature. Sealing, opening, key generation and signing report failure as an empty
 * optional, which the tests compare with std::nullopt. The tests share no state, so their order
 * does not matter.
 */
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
    // The lengths matter for the padding: 56 bytes plus the marker byte and the 8-byte length make
    // 65, one more than a 64-byte block, so that case needs a second block.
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
        // Pieces of 777 bytes (12 * 64 + 9) do not line up with the 64-byte block, so the stream
        // must carry a partial block between updates. For empty data the loop never runs, and
        // finish() is tested without an update.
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
        // Nonce and tag travel inside the sealed string, so even an empty plain text gives a
        // result that is not empty.
        EXPECT_EQ(sealed->size(), kAesGcmNonceSize + plain.size() + kAesGcmTagSize);
        EXPECT_EQ(aes256gcm_open(key, *sealed, "aad"), plain);
        EXPECT_EQ(aes256gcm_open(key, *sealed, "other aad"), std::nullopt);
        EXPECT_EQ(aes256gcm_open(std::string(kAesGcmKeySize, 'x'), *sealed, "aad"), std::nullopt);
        std::string flipped = *sealed;
        // A single changed bit must make the opening fail as a whole, not return partly right
        // text.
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
    // Asking for zero bytes succeeds with an empty string, which is different from std::nullopt.
    EXPECT_EQ(random_bytes(0), std::string());
    const auto uuid = random_uuid_v4();
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->size(), 36u);
    // Index 14 follows eight digits, a dash, four digits and a dash. It is the version digit,
    // which is 4 for a random UUID.
    EXPECT_EQ((*uuid)[14], '4');
}

// The Windows build verifies update signatures with the portable code; it makes neither keys nor
// signatures (the release tool does, on Linux).
TEST(WindowsCrypto, Ed25519VerifiesAndRefuses) {
    // Turns each pair of hex digits into one byte, so "3d40" gives 0x3d 0x40.
    const auto bytes = [](std::string_view hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        }
        return out;
    };
    const std::string key = bytes("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    std::string signature = bytes(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(ed25519::verify(key, "\x72", signature));
    EXPECT_FALSE(ed25519::verify(key, "\x73", signature));
    // Byte 40 lies in the second half of the 64-byte signature, so an untouched first half must
    // not be enough to pass.
    signature[40] ^= 1;
    EXPECT_FALSE(ed25519::verify(key, "\x72", signature));
    EXPECT_FALSE(ed25519::verify(std::string(32, 'k'), "message", std::string(64, 's')));
    EXPECT_EQ(ed25519::generate(), std::nullopt);
    EXPECT_EQ(ed25519::sign("key", "message"), std::nullopt);
}

}  // namespace
}  // namespace tandrel::platform::crypto
