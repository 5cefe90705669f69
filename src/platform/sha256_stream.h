#pragma once
// SHA-256 of data that arrives in pieces (a download, a file copied block by block), and of a
// whole file.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace tandrel::platform::crypto {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view data);
    // The digest of everything given so far; the stream starts again empty afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal text of a digest (64 characters).
std::string to_hex(const Sha256Digest& digest);

// The digest of a file's bytes; no value when it cannot be read.
std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path);

}  // namespace tandrel::platform::crypto
