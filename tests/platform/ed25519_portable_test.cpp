// The portable Ed25519 verification (the Windows build's): the published test vectors, and a
// table of corruptions that must each be refused. Built for both systems; the comparison with
// OpenSSL is in ed25519_openssl_agreement_test.cpp (Linux only).
#include <gtest/gtest.h>

#include <string>

#include "platform/ed25519_portable.h"
#include "platform/sha512_portable.h"

namespace tandrel::platform {
namespace {

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

struct Vector {
    const char* name;
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1.
const std::string kMessage1024 =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c505"
    "44e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0810a"
    "4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4"
    "feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767"
    "967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed"
    "3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa"
    "3fb2d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a918"
    "7ebb6092cf67bf2b13fd65f27088d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c9"
    "0bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a4"
    "6128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969be3ea"
    "7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb751fb73e666c6c6"
    "55ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004a"
    "a06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b292709"
    "4b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf"
    "191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd"
    "2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2"
    "cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c"
    "225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb"
    "68606937380db2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8"
    "cac60c905c15fc910840b94c00a0b9d0";

const Vector kVectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", kMessage1024.c_str(),
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(PortableSha512, KnownDigests) {
    // FIPS 180-4 examples, and a message that fills the last block past its length field.
    EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(portable::sha512("abc").data()), 64)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(portable::sha512("").data()), 64)),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    const std::string two_blocks =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(portable::sha512(two_blocks).data()), 64)),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
    portable::Sha512 pieces;
    pieces.update(two_blocks.substr(0, 100));
    pieces.update(two_blocks.substr(100));
    EXPECT_EQ(pieces.finish(), portable::sha512(two_blocks));
}

TEST(PortableEd25519, PublishedVectorsVerify) {
    for (const auto& v : kVectors) {
        EXPECT_TRUE(ed25519_portable::verify(from_hex(v.public_key), from_hex(v.message), from_hex(v.signature)))
            << v.name;
    }
}

std::string flip_bit(std::string s, std::size_t byte, int bit) {
    s[byte] = static_cast<char>(s[byte] ^ (1 << bit));
    return s;
}

// S + L: the same point arithmetic, a non-canonical scalar.
std::string add_order_to_s(std::string signature) {
    static const std::string order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
        signature[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    return signature;
}

TEST(PortableEd25519, CorruptionsAreRefused) {
    const auto& v = kVectors[2];  // TEST 3: a two-byte message
    const std::string key = from_hex(v.public_key);
    const std::string message = from_hex(v.message);
    const std::string signature = from_hex(v.signature);
    const std::string order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    struct Case {
        const char* what;
        std::string key, message, signature;
    };
    const Case cases[] = {
        {"bit 0 of R", key, message, flip_bit(signature, 0, 0)},
        {"sign bit of R", key, message, flip_bit(signature, 31, 7)},
        {"bit 0 of S", key, message, flip_bit(signature, 32, 0)},
        {"high bit of S", key, message, flip_bit(signature, 62, 3)},
        {"a bit of the message", key, flip_bit(message, 1, 5), signature},
        {"a longer message", key, message + std::string(1, '\0'), signature},
        {"bit 0 of A", flip_bit(key, 0, 0), message, signature},
        {"sign bit of A", flip_bit(key, 31, 7), message, signature},
        {"S + L in place of S", key, message, add_order_to_s(signature)},
        {"S = L", key, message, signature.substr(0, 32) + order},
        {"S above 2^253", key, message, flip_bit(signature, 63, 6)},
        {"short key", key.substr(1), message, signature},
        {"short signature", key, message, signature.substr(0, 63)},
        {"long signature", key, message, signature + "x"},
        {"empty everything", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ed25519_portable::verify(c.key, c.message, c.signature)) << c.what;
    }
    EXPECT_TRUE(ed25519_portable::verify(key, message, signature));
}

// With the neutral point as the key, R = the neutral point and S = 0 make a signature of every
// message: the arithmetic holds, so only the encoding checks decide.
TEST(PortableEd25519, EncodingsAreCheckedCanonically) {
    const std::string neutral = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
    const std::string neutral_above_p = from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const std::string negative_zero_x = from_hex("0100000000000000000000000000000000000000000000000000000000000080");
    const std::string zero_s(32, '\0');
    struct Case {
        const char* what;
        std::string key, r;
        bool valid;
    };
    const Case cases[] = {
        {"canonical key and R (the arithmetic alone, as OpenSSL answers)", neutral, neutral, true},
        {"key with y = p + 1", neutral_above_p, neutral, false},
        {"key with x = 0 and the sign bit", negative_zero_x, neutral, false},
        {"R with y = p + 1", neutral, neutral_above_p, false},
        {"R with x = 0 and the sign bit", neutral, negative_zero_x, false},
        {"key not on the curve (y = 2)", from_hex("0200000000000000000000000000000000000000000000000000000000000000"),
         neutral, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ed25519_portable::verify(c.key, "any message", c.r + zero_s), c.valid) << c.what;
    }
}

}  // namespace
}  // namespace tandrel::platform
