// Ed25519 on Windows. CNG has no Ed25519 before the newest Windows 11 builds and this build has
// no OpenSSL, so until a reviewed reference implementation is vendored every signature counts
// as invalid: an update is refused as unverified, never installed unchecked. Keys and signatures
// are made by the release tool on Linux.
#include "platform/ed25519.h"

namespace tandrel::platform::ed25519 {

std::optional<KeyPair> generate() { return std::nullopt; }

std::optional<std::string> public_key_of(std::string_view) { return std::nullopt; }

std::optional<std::string> sign(std::string_view, std::string_view) { return std::nullopt; }

bool verify(std::string_view, std::string_view, std::string_view) { return false; }

}  // namespace tandrel::platform::ed25519
