// Ed25519 on Windows. CNG has no Ed25519 before the newest Windows 11 builds and this build has
// no OpenSSL, so signatures are checked by the portable verification (ed25519_portable.cpp).
// The client only ever verifies: keys and signatures are made by the release tool on Linux, so
// generating and signing give no value here.
#include "platform/ed25519.h"

#include "platform/ed25519_portable.h"

namespace tandrel::platform::ed25519 {

std::optional<KeyPair> generate() { return std::nullopt; }

std::optional<std::string> public_key_of(std::string_view) { return std::nullopt; }

std::optional<std::string> sign(std::string_view, std::string_view) { return std::nullopt; }

bool verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    return ed25519_portable::verify(public_key, message, signature);
}

}  // namespace tandrel::platform::ed25519
