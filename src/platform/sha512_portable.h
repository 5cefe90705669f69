#pragma once
// SHA-512 (FIPS 180-4) in plain C++: the hash inside the Ed25519 verification that both builds
// share. Not a general-purpose hashing API; crypto.h is that.
#include <array>
#include <cstdint>
#include <string_view>

namespace tandrel::platform::portable {

using Sha512Digest = std::array<std::uint8_t, 64>;

class Sha512 {
public:
    Sha512();
    void update(std::string_view data);
    // The digest of everything given; the object is spent afterwards.
    Sha512Digest finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint64_t, 8> state_;
    std::array<std::uint8_t, 128> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_bytes_ = 0;
};

Sha512Digest sha512(std::string_view data);

}  // namespace tandrel::platform::portable
