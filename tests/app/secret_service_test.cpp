// The Secret Service store and the credential manager over it, against a real GNOME Keyring in
// a private D-Bus session (tests/app/with_secret_service.sh starts both).
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/credential_manager.h"
#include "app_test_support.h"
#include "platform/secret_store.h"

namespace tandrel::app {
namespace {

using testing::TempDir;

class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("TANDREL_NO_SECRET_SERVICE")) {
            GTEST_SKIP() << "no Secret Service can be started here: " << why;
        }
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "run this test through tests/app/with_secret_service.sh";
        store = platform::make_os_secret_store();
    }
    std::unique_ptr<platform::SecretStore> store;
};

TEST_F(SecretService, StoresLooksUpAndReplaces) {
    const std::string service(SecureCredentialManager::SERVICE_NAME);
    EXPECT_EQ(store->lookup(service, "never-stored").status, platform::SecretStatus::not_found);
    auto stored = store->store(service, "token", "first-value");
    ASSERT_EQ(stored.status, platform::SecretStatus::ok) << stored.error;
    auto found = store->lookup(service, "token");
    ASSERT_EQ(found.status, platform::SecretStatus::ok) << found.error;
    EXPECT_EQ(found.value, "first-value");
    ASSERT_EQ(store->store(service, "token", "second-value").status, platform::SecretStatus::ok);
    EXPECT_EQ(store->lookup(service, "token").value, "second-value");
    // Another service name is another entry.
    EXPECT_EQ(store->lookup("SomeOtherService", "token").status, platform::SecretStatus::not_found);
}

TEST_F(SecretService, CredentialManagerUsesTheStoreAndWritesNoFile) {
    TempDir dir;
    const auto fallback = dir.path() / ".credentials";
    SecureCredentialManager manager(*store, [&] { return fallback; },
                                    platform::DataProtector(dir.path() / "user.key", "m"));
    ASSERT_TRUE(manager.save_credential("connection_token_ibkr", "conn-123"));
    EXPECT_EQ(manager.get_credential("connection_token_ibkr"), "conn-123");
    EXPECT_FALSE(std::filesystem::exists(fallback));
    EXPECT_EQ(store->lookup(SecureCredentialManager::SERVICE_NAME, "connection_token_ibkr").value, "conn-123");
}

TEST_F(SecretService, AnEmptyStoreValueFallsBackToTheFile) {
    TempDir dir;
    const auto fallback = dir.path() / ".credentials";
    auto unavailable_env = std::make_unique<testing::ScopedEnv>();
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    {
        // Written while the store is out of reach: it lands in the file.
        unavailable_env->unset("DBUS_SESSION_BUS_ADDRESS");
        unavailable_env->unset("XDG_RUNTIME_DIR");
        SecureCredentialManager offline(*store, [&] { return fallback; },
                                        platform::DataProtector(dir.path() / "user.key", "m"));
        ASSERT_TRUE(offline.save_credential("only_in_file", "file-value"));
    }
    unavailable_env.reset();
    ASSERT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), bus);
    ASSERT_EQ(store->store(SecureCredentialManager::SERVICE_NAME, "only_in_file", "").status,
              platform::SecretStatus::ok);
    SecureCredentialManager manager(*store, [&] { return fallback; },
                                    platform::DataProtector(dir.path() / "user.key", "m"));
    EXPECT_EQ(manager.get_credential("only_in_file"), "file-value");
}

}  // namespace
}  // namespace tandrel::app
