#pragma once
// Putting a new executable in the place of an installed one without a moment in which the
// installed path is missing or half written: the bytes are copied into a file beside the
// target, flushed to disk, checked against the digest they must have, made executable with the
// target's permissions, and renamed over the target in one step.
#include <filesystem>
#include <string>

#include "platform/crypto.h"

namespace tandrel::platform {

// Returns an empty text on success, else the reason; on failure the target is untouched and
// no file is left beside it. expected: the SHA-256 the copied bytes must have (the source may
// lie in a folder others can write to, so it is checked again while copying).
std::string install_executable(const std::filesystem::path& source, const std::filesystem::path& target,
                               const crypto::Sha256Digest& expected);

}  // namespace tandrel::platform
