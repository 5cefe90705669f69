// The Windows Credential Manager. Each secret is a generic credential of this user whose target
// name is "<key>@<service>" and whose user name is the key, so the keys of one service never
// overwrite each other. A lookup also finds the older form that names the service alone as the
// target (the first key a Python keyring stored there).
#include "platform/secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <fmt/format.h>

#include "platform/win32_text.h"

namespace tandrel::platform {
namespace {

// 5 x 512 bytes since Windows 7 (mingw's header still has the older 512).
constexpr std::size_t kMaxSecretBytes = 5 * 512;

struct CredentialDeleter {
    void operator()(CREDENTIALW* c) const { ::CredFree(c); }
};
using Credential = std::unique_ptr<CREDENTIALW, CredentialDeleter>;

std::wstring target_of(std::string_view service, std::string_view key) {
    return win32::widen(fmt::format("{}@{}", key, service));
}

SecretResult failure(std::string_view what, DWORD code) {
    // No logon session (a service account without a profile) means there is no store to use.
    const SecretStatus status = code == ERROR_NO_SUCH_LOGON_SESSION ? SecretStatus::unavailable : SecretStatus::failed;
    return {status, "", fmt::format("{}: {}", what, win32::error_text(code))};
}

// The secret's bytes are the UTF-8 text as it was stored.
std::string blob_text(const CREDENTIALW& c) {
    if (!c.CredentialBlob || c.CredentialBlobSize == 0) return {};
    return std::string(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize);
}

class CredentialManagerStore final : public SecretStore {
public:
    SecretResult store(std::string_view service, std::string_view key, std::string_view value) override {
        if (value.size() > kMaxSecretBytes) {
            return {SecretStatus::failed, "", "the secret is longer than the Credential Manager holds"};
        }
        std::wstring target = target_of(service, key);
        std::wstring user = win32::widen(key);
        std::string bytes(value);
        CREDENTIALW c{};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = target.data();
        c.UserName = user.data();
        c.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
        c.CredentialBlobSize = static_cast<DWORD>(bytes.size());
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        const BOOL ok = ::CredWriteW(&c, 0);
        SecureZeroMemory(bytes.data(), bytes.size());
        if (!ok) return failure("CredWriteW", ::GetLastError());
        return {SecretStatus::ok, "", ""};
    }

    SecretResult lookup(std::string_view service, std::string_view key) override {
        auto found = read(target_of(service, key));
        if (found.status != SecretStatus::not_found) return found.result;
        // The older form: the service as the target, valid only for the key it names.
        auto legacy = read(win32::widen(service));
        if (legacy.status == SecretStatus::failed) return legacy.result;
        if (legacy.credential && legacy.credential->UserName &&
            win32::narrow(legacy.credential->UserName) == key) {
            return {SecretStatus::ok, blob_text(*legacy.credential), ""};
        }
        return {SecretStatus::not_found, "", ""};
    }

private:
    struct Read {
        SecretStatus status;
        SecretResult result;
        Credential credential;
    };

    static Read read(const std::wstring& target) {
        CREDENTIALW* raw = nullptr;
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NOT_FOUND) return {SecretStatus::not_found, {SecretStatus::not_found, "", ""}, nullptr};
            SecretResult r = failure("CredReadW", code);
            return {r.status, r, nullptr};
        }
        Credential c(raw);
        SecretResult r{SecretStatus::ok, blob_text(*c), ""};
        return {SecretStatus::ok, std::move(r), std::move(c)};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_os_secret_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace tandrel::platform
