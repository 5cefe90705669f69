// Digests, random values and AES-256-GCM over OpenSSL.
#include "platform/crypto.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tandrel::platform::crypto {
namespace {

const unsigned char* as_uchar(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

}  // namespace

Sha256Digest sha256(std::string_view data) {
    Sha256Digest out{};
    SHA256(as_uchar(data), data.size(), out.data());
    return out;
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
    Sha256Digest out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), as_uchar(data), data.size(),
         out.data(), &len);
    return out;
}

std::optional<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n == 0) return out;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> aes256gcm_seal(std::string_view key, std::string_view plaintext,
                                          std::string_view aad) {
    if (key.size() != kAesGcmKeySize) return std::nullopt;
    auto nonce = random_bytes(kAesGcmNonceSize);
    if (!nonce) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, as_uchar(key), as_uchar(*nonce)) != 1) {
        return std::nullopt;
    }
    int len = 0;
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, as_uchar(aad), static_cast<int>(aad.size())) != 1) {
        return std::nullopt;
    }
    std::string out = *nonce;
    out.resize(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kAesGcmNonceSize;
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), cipher, &len, as_uchar(plaintext),
                              static_cast<int>(plaintext.size())) != 1) {
            return std::nullopt;
        }
        written = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) != 1) return std::nullopt;
    written += len;
    if (static_cast<std::size_t>(written) != plaintext.size()) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, cipher + written) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> aes256gcm_open(std::string_view key, std::string_view sealed,
                                          std::string_view aad) {
    if (key.size() != kAesGcmKeySize) return std::nullopt;
    if (sealed.size() < kAesGcmNonceSize + kAesGcmTagSize) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kAesGcmNonceSize);
    const std::string_view cipher =
        sealed.substr(kAesGcmNonceSize, sealed.size() - kAesGcmNonceSize - kAesGcmTagSize);
    std::string tag(sealed.substr(sealed.size() - kAesGcmTagSize));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, as_uchar(key), as_uchar(nonce)) != 1) {
        return std::nullopt;
    }
    int len = 0;
    if (!aad.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, as_uchar(aad), static_cast<int>(aad.size())) != 1) {
        return std::nullopt;
    }
    std::string out(cipher.size(), '\0');
    int written = 0;
    if (!cipher.empty()) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              as_uchar(cipher), static_cast<int>(cipher.size())) != 1) {
            return std::nullopt;
        }
        written = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag.data()) != 1) {
        return std::nullopt;
    }
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &len) != 1) {
        return std::nullopt;  // authentication failed
    }
    return out;
}

}  // namespace tandrel::platform::crypto
