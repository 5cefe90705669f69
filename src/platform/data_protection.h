#pragma once
// Per-user data protection: seals bytes so that only the same user on the same machine can
// unseal them (the role the Windows data protection API plays in user scope).
//
// Linux form: AES-256-GCM under a key derived from a 32-byte random secret of this user (a 0600
// file in the user's configuration folder, created on first use) and this machine's id
// (/etc/machine-id). Losing either makes sealed data unreadable, which is the point.
//
// Windows form: DPAPI in user scope (data_protection_windows.cpp); the key file and machine id
// are then not used.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform {

struct ProtectResult {
    std::optional<std::string> data;  // sealed (protect) or plain (unprotect) bytes
    std::string error;                // text for logs when data is empty
};

class DataProtector {
public:
    // key_file: where the user secret lives; machine_id: the machine binding.
    DataProtector(std::filesystem::path key_file, std::string machine_id);

    // This user on this machine: $XDG_CONFIG_HOME/tandrel/user.key (default ~/.config/tandrel),
    // bound to /etc/machine-id (or /var/lib/dbus/machine-id).
    static DataProtector for_current_user();
    static std::filesystem::path default_key_file();
    static std::string read_machine_id();

    // Creates the user secret when it does not exist yet.
    ProtectResult protect(std::string_view plaintext) const;
    // Never creates the secret: without it nothing sealed can be opened.
    ProtectResult unprotect(std::string_view sealed) const;

    const std::filesystem::path& key_file() const { return key_file_; }

private:
    ProtectResult derive_key(bool create) const;

    std::filesystem::path key_file_;
    std::string machine_id_;
};

}  // namespace tandrel::platform
