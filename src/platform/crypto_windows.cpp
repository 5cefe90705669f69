// Digests, random values and AES-256-GCM through CNG (bcrypt), Windows' own cryptography.
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace tandrel::platform::crypto {
namespace {

PUCHAR bytes_of(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

bool succeeded(NTSTATUS status) { return status >= 0; }

// The providers are opened once and kept: opening one is the costly part.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm, ULONG flags) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!succeeded(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags))) return nullptr;
    return handle;
}

BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM, 0);
    return handle;
}

BCRYPT_ALG_HANDLE hmac_sha256_provider() {
    static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return handle;
}

Sha256Digest hash_with(BCRYPT_ALG_HANDLE algorithm, std::string_view key, std::string_view data) {
    Sha256Digest out{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!algorithm || !succeeded(::BCryptCreateHash(algorithm, &hash, nullptr, 0, key.empty() ? nullptr : bytes_of(key),
                                      static_cast<ULONG>(key.size()), 0))) {
        return out;
    }
    while (!data.empty()) {
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        ::BCryptHashData(hash, bytes_of(data), n, 0);
        data.remove_prefix(n);
    }
    ::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
    ::BCryptDestroyHash(hash);
    return out;
}

class AesGcmKey {
public:
    explicit AesGcmKey(std::string_view key) {
        if (!succeeded(::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0))) return;
        if (!succeeded(::BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE,
                                           reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                           sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
            return;
        }
        ::BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, bytes_of(key), static_cast<ULONG>(key.size()), 0);
    }
    ~AesGcmKey() {
        if (key_) ::BCryptDestroyKey(key_);
        if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    AesGcmKey(const AesGcmKey&) = delete;
    AesGcmKey& operator=(const AesGcmKey&) = delete;
    BCRYPT_KEY_HANDLE get() const { return key_; }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcm_info(std::string_view nonce, std::string_view aad, unsigned char* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = bytes_of(nonce);
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = aad.empty() ? nullptr : bytes_of(aad);
    info.cbAuthData = static_cast<ULONG>(aad.size());
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kAesGcmTagSize);
    return info;
}

}  // namespace

Sha256Digest sha256(std::string_view data) { return hash_with(sha256_provider(), {}, data); }

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
    // An empty key is still a key: HMAC pads it to one block of zero bytes.
    static const char zero = 0;
    return hash_with(hmac_sha256_provider(), key.empty() ? std::string_view(&zero, 1) : key, data);
}

std::optional<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n == 0) return out;
    if (!succeeded(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> aes256gcm_seal(std::string_view key, std::string_view plaintext, std::string_view aad) {
    if (key.size() != kAesGcmKeySize) return std::nullopt;
    auto nonce = random_bytes(kAesGcmNonceSize);
    if (!nonce) return std::nullopt;
    AesGcmKey handle(key);
    if (!handle.get()) return std::nullopt;
    std::string out = *nonce;
    out.resize(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kAesGcmNonceSize;
    auto info = gcm_info(*nonce, aad, cipher + plaintext.size());
    ULONG written = 0;
    if (!succeeded(::BCryptEncrypt(handle.get(), plaintext.empty() ? nullptr : bytes_of(plaintext),
                                   static_cast<ULONG>(plaintext.size()), &info, nullptr, 0, cipher,
                                   static_cast<ULONG>(plaintext.size()), &written, 0)) ||
        written != plaintext.size()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> aes256gcm_open(std::string_view key, std::string_view sealed, std::string_view aad) {
    if (key.size() != kAesGcmKeySize) return std::nullopt;
    if (sealed.size() < kAesGcmNonceSize + kAesGcmTagSize) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kAesGcmNonceSize);
    const std::string_view cipher = sealed.substr(kAesGcmNonceSize, sealed.size() - kAesGcmNonceSize - kAesGcmTagSize);
    std::string tag(sealed.substr(sealed.size() - kAesGcmTagSize));
    AesGcmKey handle(key);
    if (!handle.get()) return std::nullopt;
    auto info = gcm_info(nonce, aad, reinterpret_cast<unsigned char*>(tag.data()));
    std::string out(cipher.size(), '\0');
    ULONG written = 0;
    if (!succeeded(::BCryptDecrypt(handle.get(), cipher.empty() ? nullptr : bytes_of(cipher),
                                   static_cast<ULONG>(cipher.size()), &info, nullptr, 0,
                                   reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), &written,
                                   0)) ||
        written != cipher.size()) {
        return std::nullopt;  // authentication failed
    }
    return out;
}

}  // namespace tandrel::platform::crypto
