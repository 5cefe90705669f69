/*
 * Creates the dashboard key, compares a presented key with it, and shortens it for logs.
 */
#include "dashboard/access_key.h"

#include "platform/crypto.h"

namespace tandrel::dashboard {

std::optional<std::string> generate_access_key() {
    const std::optional<std::string> bytes = platform::crypto::random_bytes(kAccessKeyBytes);
    // A short read counts as a failure, so a key always has its full 48 characters.
    if (!bytes || bytes->size() != kAccessKeyBytes) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(2 * bytes->size());
    for (const unsigned char byte : *bytes) {
        // High half first, then low: byte 0x3f becomes "3f".
        key.push_back(kHex[byte >> 4]);
        key.push_back(kHex[byte & 0x0f]);
    }
    return key;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Every byte of the longer text is read whatever the contents; a length difference counts as
    // a difference of its own.
    const std::size_t length = a.size() > b.size() ? a.size() : b.size();
    // Differences are only ever OR-ed in, so a later match cannot clear an earlier mismatch.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

std::string masked_access_key(std::string_view key) {
    // substr stops at the end of a shorter key instead of throwing.
    return std::string(key.substr(0, 4)) + "\xE2\x80\xA6";
}

}  // namespace tandrel::dashboard
