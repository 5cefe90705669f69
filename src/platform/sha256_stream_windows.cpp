// SHA-256 in pieces through CNG.
#include "platform/sha256_stream.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace tandrel::platform::crypto {

namespace {

BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        return ::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 ? h : nullptr;
    }();
    return handle;
}

}  // namespace

struct Sha256Stream::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    void open() {
        if (sha256_provider()) ::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
    }
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { state_->open(); }

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) {
    if (!state_->hash) return;
    while (!data.empty()) {
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0);
        data.remove_prefix(n);
    }
}

Sha256Digest Sha256Stream::finish() {
    Sha256Digest out{};
    if (!state_->hash) return out;
    ::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    ::BCryptDestroyHash(state_->hash);
    state_->hash = nullptr;
    state_->open();
    return out;
}

}  // namespace tandrel::platform::crypto
