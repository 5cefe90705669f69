#include "platform/sha256_stream.h"

#include <fstream>
#include <vector>

namespace tandrel::platform::crypto {

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const auto b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256Stream hash;
    std::vector<char> block(64 * 1024);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = in.gcount();
        if (n > 0) hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    if (in.bad()) return std::nullopt;
    return hash.finish();
}

}  // namespace tandrel::platform::crypto
