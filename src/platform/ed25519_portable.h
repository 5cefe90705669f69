#pragma once
// Ed25519 verification in plain C++ (RFC 8032, section 5.1.7), for the build that has no
// OpenSSL: Windows' CNG offers no Ed25519. It accepts exactly the signatures OpenSSL accepts
// under a canonically encoded key: S below the group order, R compared by its encoding against
// [S]B - [k]A (the cofactorless check), k = SHA-512(R || A || M) mod L. It is stricter than
// OpenSSL about the key: a public key whose y is not reduced modulo p, or that encodes x = 0
// with the sign bit set, is refused. Verification only: nothing here touches a private key, and
// it runs in variable time, which is fine for public inputs.
#include <string_view>

namespace tandrel::platform::ed25519_portable {

// Whether signature (64 bytes) is a valid signature of message under the 32-byte public key.
// Wrong lengths are simply not valid.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace tandrel::platform::ed25519_portable
