#include "platform/secret_store.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

namespace tandrel::platform {
namespace {

// Generic schema matched by attributes only, so entries written by other Secret Service
// clients under the same service and user name are found too.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// libsecret would try to auto-launch a bus (dbus-launch) when none is configured; we never want
// that from a console program, so the store counts as unavailable without one.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

bool means_unavailable(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NO_SERVER ||
               error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
               error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
               error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
               error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_DISCONNECTED;
    }
    return error->domain == G_IO_ERROR;
}

SecretResult from_error(GError* error) {
    SecretResult r;
    r.status = means_unavailable(error) ? SecretStatus::unavailable : SecretStatus::failed;
    r.error = error->message ? error->message : "unknown Secret Service error";
    g_error_free(error);
    return r;
}

SecretResult no_bus() {
    return {SecretStatus::unavailable, "", "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS not set)"};
}

class SecretServiceStore final : public SecretStore {
public:
    SecretResult store(std::string_view service, std::string_view key,
                       std::string_view value) override {
        if (!session_bus_configured()) return no_bus();
        const std::string s(service), k(key), v(value);
        const std::string label = fmt::format("Password for '{}' on '{}'", k, s);
        GError* error = nullptr;
        const gboolean ok = secret_password_store_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
            &error, "service", s.c_str(), "username", k.c_str(), nullptr);
        if (error) return from_error(error);
        if (!ok) return {SecretStatus::failed, "", "Secret Service refused to store the secret"};
        return {SecretStatus::ok, "", ""};
    }

    SecretResult lookup(std::string_view service, std::string_view key) override {
        if (!session_bus_configured()) return no_bus();
        const std::string s(service), k(key);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error,
                                                    "service", s.c_str(), "username", k.c_str(),
                                                    nullptr);
        if (error) return from_error(error);
        if (!secret) return {SecretStatus::not_found, "", ""};
        SecretResult r{SecretStatus::ok, secret, ""};
        secret_password_free(secret);
        return r;
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_os_secret_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tandrel::platform
