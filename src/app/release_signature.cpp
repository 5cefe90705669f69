#include "app/release_signature.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "platform/crypto.h"
#include "platform/ed25519.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::app {
namespace {

using platform::trim;

}  // namespace

std::string_view release_platform() {
#if defined(_WIN32)
    return "windows-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

std::string release_signing_message(std::string_view version, std::string_view platform,
                                    std::string_view sha256_hex) {
    return fmt::format("TANDREL-RELEASE-1\nversion:{}\nplatform:{}\nsha256:{}\n", version, platform, sha256_hex);
}

std::vector<std::string> trusted_release_keys(const std::filesystem::path& executable) {
    std::vector<std::string> keys;
    if (auto builtin = platform::crypto::base64_decode(kPublisherPublicKey)) keys.push_back(*builtin);
    if (executable.empty()) return keys;
    const auto file = executable.parent_path() / kExtraKeysFileName;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return keys;
    auto log = platform::get_logger("update");
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (!in) {
        log->warn("[UPDATE] No se pudo leer {}", file.string());
        return keys;
    }
    const std::string all = content.str();
    const std::string* text = &all;
    int number = 0;
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string line = trim(std::string_view(*text).substr(start, end - start));
        ++number;
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const auto key = platform::crypto::base64_decode(line);
        if (!key || key->size() != platform::ed25519::kPublicKeySize) {
            log->warn("[UPDATE] Clave no valida en {} (linea {})", file.string(), number);
            continue;
        }
        keys.push_back(*key);
    }
    return keys;
}

bool signed_by_any(const std::vector<std::string>& keys, std::string_view message, std::string_view signature) {
    for (const auto& key : keys) {
        if (platform::ed25519::verify(key, message, signature)) return true;
    }
    return false;
}

}  // namespace tandrel::app
