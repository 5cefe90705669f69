#pragma once
// Ed25519 signatures over OpenSSL (Linux; the Windows build verifies with the portable code of
// ed25519_portable.h and makes no keys or signatures): key pairs, signing (the release tool and
// tests) and verification (the client checks its updates with it). Keys travel as their raw 32 bytes,
// signatures as their raw 64 bytes. Nothing here throws; failures come back as no value / false.
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform::ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

struct KeyPair {
    std::string private_pem;  // PKCS#8 PEM text, the form `openssl genpkey -algorithm ED25519` writes
    std::string public_key;   // raw 32 bytes
};

// A fresh key pair from the system's random source.
std::optional<KeyPair> generate();

// The raw public key of a PKCS#8 PEM private key; no value when the text is not an Ed25519 key.
std::optional<std::string> public_key_of(std::string_view private_pem);

// The 64-byte signature of message under the PEM private key.
std::optional<std::string> sign(std::string_view private_pem, std::string_view message);

// Whether signature is a valid signature of message under the raw 32-byte public key. A key
// or signature of the wrong length is simply not valid.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace tandrel::platform::ed25519
