#pragma once
// Who may publish a new executable of the client, and what the publisher signs.
//
// Every release is signed with the publisher's Ed25519 key. The signed message binds the
// version, the platform and the SHA-256 of the executable's bytes:
//
//     "TANDREL-RELEASE-1\nversion:4.0.3\nplatform:linux-x86_64\nsha256:<64 lower-case hex>\n"
//
// so a valid signature of one release cannot be passed off as another version (or another
// platform's build) of it. The update answer carries `sha256` (hex) and `signature` (Base64 of
// the 64 signature bytes) beside `download_url`; tools/release/tandrel-sign-release makes them.
//
// Trusted keys: the publisher key built in here, always, plus any listed in the file
// "update_keys.pub" beside the executable (one Base64 raw key per line, '#' starts a comment).
// That file can only add keys; whoever can write it can already replace the executable.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::app {

// Base64 of the publisher's raw 32-byte Ed25519 public key.
inline constexpr std::string_view kPublisherPublicKey = "/z9wvCC/Nbvk6C6QJXdsQcDV4/J+oBj5QEjIMRJOUps=";
inline constexpr std::string_view kExtraKeysFileName = "update_keys.pub";

// This build's platform as releases name it: "linux-x86_64", "windows-x86_64", ...
std::string_view release_platform();

std::string release_signing_message(std::string_view version, std::string_view platform,
                                    std::string_view sha256_hex);

// The raw keys trusted for updates of the executable at this path: the built-in key first,
// then the valid keys of the file beside it (invalid lines are logged and skipped).
std::vector<std::string> trusted_release_keys(const std::filesystem::path& executable);

// Whether signature (raw bytes) is valid for message under one of the raw keys.
bool signed_by_any(const std::vector<std::string>& keys, std::string_view message, std::string_view signature);

}  // namespace tandrel::app
