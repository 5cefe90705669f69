#pragma once
// The operating system's credential store. On Linux this is the Secret Service (GNOME Keyring,
// KWallet, ...) reached over the session D-Bus through libsecret; on Windows the Credential
// Manager (secret_store_windows.cpp: generic credentials "<key>@<service>"). Secrets are stored
// under a service name with the credential key as the user name (attributes "service" and
// "username").
#include <memory>
#include <string>
#include <string_view>

namespace tandrel::platform {

enum class SecretStatus {
    ok,           // stored / found
    not_found,    // the store works but holds no such entry
    unavailable,  // no credential store can be reached (no session bus, no Secret Service)
    failed,       // the store answered with an error (locked, refused, ...)
};

struct SecretResult {
    SecretStatus status = SecretStatus::unavailable;
    std::string value;  // the secret when status is ok on a lookup
    std::string error;  // text for logs when status is unavailable or failed
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretResult store(std::string_view service, std::string_view key,
                               std::string_view value) = 0;
    virtual SecretResult lookup(std::string_view service, std::string_view key) = 0;
};

// The Secret Service store. Without a reachable session bus every call answers unavailable at
// once (it never tries to auto-launch a bus).
std::unique_ptr<SecretStore> make_os_secret_store();

}  // namespace tandrel::platform
