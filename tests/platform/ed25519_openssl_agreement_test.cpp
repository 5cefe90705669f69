// The portable Ed25519 verification against OpenSSL's: the published seeds sign to the published
// signatures under OpenSSL and both verifications accept them; over a few hundred fresh keys and
// messages signed by OpenSSL both accept, and after any one corruption they answer alike.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/crypto.h"
#include "platform/ed25519.h"
#include "platform/ed25519_portable.h"

namespace tandrel::platform {
namespace {

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The PKCS#8 form of a raw 32-byte Ed25519 seed.
std::string pem_of_seed(std::string_view seed) {
    const std::string der = from_hex("302e020100300506032b657004220420") + std::string(seed);
    return "-----BEGIN PRIVATE KEY-----\n" + crypto::base64_encode(der) + "\n-----END PRIVATE KEY-----\n";
}

TEST(Ed25519Agreement, PublishedSeedsSignAsPublished) {
    struct Seeded {
        const char* seed;
        const char* public_key;
        const char* message;
        const char* signature;
    };
    const Seeded vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        const std::string pem = pem_of_seed(from_hex(v.seed));
        EXPECT_EQ(ed25519::public_key_of(pem), from_hex(v.public_key)) << v.seed;
        const auto signature = ed25519::sign(pem, from_hex(v.message));
        ASSERT_TRUE(signature) << v.seed;
        EXPECT_EQ(*signature, from_hex(v.signature)) << v.seed;
        EXPECT_TRUE(ed25519_portable::verify(from_hex(v.public_key), from_hex(v.message), *signature));
    }
}

TEST(Ed25519Agreement, FreshKeysAndEveryCorruptionAnswerAlike) {
    std::mt19937 random(20260102);
    int refused_by_both = 0;
    for (int round = 0; round < 300; ++round) {
        const auto pair = ed25519::generate();
        ASSERT_TRUE(pair);
        std::string message(random() % 300, '\0');
        for (char& c : message) c = static_cast<char>(random());
        const auto signature = ed25519::sign(pair->private_pem, message);
        ASSERT_TRUE(signature);
        ASSERT_TRUE(ed25519::verify(pair->public_key, message, *signature));
        ASSERT_TRUE(ed25519_portable::verify(pair->public_key, message, *signature)) << "round " << round;

        // One flipped bit in the key, the signature or the message.
        std::string key = pair->public_key, bad_signature = *signature, bad_message = message;
        switch (round % 3) {
            case 0: key[random() % 32] ^= static_cast<char>(1 << (random() % 8)); break;
            case 1: bad_signature[random() % 64] ^= static_cast<char>(1 << (random() % 8)); break;
            default:
                if (bad_message.empty()) bad_message = "x";
                else bad_message[random() % bad_message.size()] ^= static_cast<char>(1 << (random() % 8));
        }
        const bool openssl = ed25519::verify(key, bad_message, bad_signature);
        const bool portable = ed25519_portable::verify(key, bad_message, bad_signature);
        ASSERT_EQ(portable, openssl) << "round " << round;
        if (!openssl) ++refused_by_both;
    }
    EXPECT_EQ(refused_by_both, 300);
}

}  // namespace
}  // namespace tandrel::platform
