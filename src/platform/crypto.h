#pragma once
// Cryptographic primitives over OpenSSL (on Windows over CNG): digests, Base64, authenticated
// encryption and random values from the operating system's cryptographic source. Nothing here
// throws; failures come back as no value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
// HMAC-SHA-256 of data under key.
Sha256Digest hmac_sha256(std::string_view key, std::string_view data);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view data);
// Binary data travels in std::string throughout.
// Strict decoding: the length must be a multiple of 4, only the alphabet and trailing padding
// are accepted. No value for anything else.
std::optional<std::string> base64_decode(std::string_view text);

// n bytes from the cryptographic random source; no value when the source fails.
std::optional<std::string> random_bytes(std::size_t n);

// A random UUID of version 4 in its 36-character text form (lower-case hex), e.g.
// "1b4e28ba-2fa1-4d2b-883f-0016d3cca427"; no value when the random source fails.
std::optional<std::string> random_uuid_v4();

constexpr std::size_t kAesGcmKeySize = 32;
constexpr std::size_t kAesGcmNonceSize = 12;
constexpr std::size_t kAesGcmTagSize = 16;

// AES-256-GCM. The sealed form is nonce (12 bytes) || ciphertext || tag (16 bytes), with a fresh
// random nonce per call. aad is authenticated but not encrypted.
std::optional<std::string> aes256gcm_seal(std::string_view key, std::string_view plaintext,
                                          std::string_view aad = {});
// No value when the key is wrong, the data was altered or the form is malformed.
std::optional<std::string> aes256gcm_open(std::string_view key, std::string_view sealed,
                                          std::string_view aad = {});

}  // namespace tandrel::platform::crypto
