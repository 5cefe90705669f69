// Data protection on Windows is DPAPI in user scope (CryptProtectData): Windows keeps the key,
// bound to this user's logon credentials, so no key file exists and the machine binding is
// Windows' own. The sealed form starts with its own marker, so data sealed by the Linux form
// reads as "not protected data" instead of as a broken seal. The sealed bytes carry the SHA-256
// of the plain text before it, so a damaged seal is refused even where a DPAPI implementation
// does not authenticate every byte.
#include "platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/paths.h"
#include "platform/win32_text.h"

namespace tandrel::platform {
namespace {

constexpr std::string_view kMagic = "TDPW";  // authenticated as the entropy too
constexpr wchar_t kDescription[] = L"tandrel";

struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

DATA_BLOB view_of(std::string_view bytes) {
    DATA_BLOB b{};
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    b.cbData = static_cast<DWORD>(bytes.size());
    return b;
}

}  // namespace

DataProtector::DataProtector(std::filesystem::path key_file, std::string machine_id)
    : key_file_(std::move(key_file)), machine_id_(std::move(machine_id)) {}

std::filesystem::path DataProtector::default_key_file() { return get_user_settings_path() / "user.key"; }

std::string DataProtector::read_machine_id() {
    wchar_t value[128] = {};
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", RRF_RT_REG_SZ,
                       nullptr, value, &size) != ERROR_SUCCESS) {
        return "";
    }
    return win32::narrow(value);
}

DataProtector DataProtector::for_current_user() { return DataProtector(default_key_file(), read_machine_id()); }

ProtectResult DataProtector::derive_key(bool) const { return {std::nullopt, "DPAPI holds the key"}; }

ProtectResult DataProtector::protect(std::string_view plaintext) const {
    const auto digest = crypto::sha256(plaintext);
    std::string inner(reinterpret_cast<const char*>(digest.data()), digest.size());
    inner.append(plaintext);
    DATA_BLOB in = view_of(inner);
    DATA_BLOB entropy = view_of(kMagic);
    LocalBlob out;
    if (!::CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        SecureZeroMemory(inner.data(), inner.size());
        return {std::nullopt, fmt::format("CryptProtectData: {}", win32::error_text(::GetLastError()))};
    }
    SecureZeroMemory(inner.data(), inner.size());
    return {std::string(kMagic) + std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData), ""};
}

ProtectResult DataProtector::unprotect(std::string_view sealed) const {
    if (sealed.substr(0, kMagic.size()) != kMagic) return {std::nullopt, "not protected data"};
    const std::string_view body = sealed.substr(kMagic.size());
    DATA_BLOB in = view_of(body);
    DATA_BLOB entropy = view_of(kMagic);
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return {std::nullopt, "data protected for another user or machine, or damaged"};
    }
    const std::string_view inner(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    constexpr std::size_t kDigestSize = sizeof(crypto::Sha256Digest);
    if (inner.size() < kDigestSize) return {std::nullopt, "data protected for another user or machine, or damaged"};
    const std::string_view plain = inner.substr(kDigestSize);
    const auto digest = crypto::sha256(plain);
    if (inner.substr(0, kDigestSize) != std::string_view(reinterpret_cast<const char*>(digest.data()), kDigestSize)) {
        return {std::nullopt, "data protected for another user or machine, or damaged"};
    }
    return {std::string(plain), ""};
}

}  // namespace tandrel::platform
