/*
 * Exercises the operating system's secret store through the SecretStore interface, against the
 * real Windows credential store. Every test gets a fresh fixture with its own service name, and
 * addresses its secrets by that service and a key. Tests list the credential names they are about
 * to create through target() or write_raw(), and TearDown deletes what was listed. write_raw()
 * goes round the interface, so that a test can plant an entry in a form of its own choosing.
 */
#include "platform/secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/win32_text.h"

namespace tandrel::platform {
namespace {

namespace w = win32;

// A service of its own per run, removed afterwards, so runs never see each other's entries.
class CredentialStore : public ::testing::Test {
protected:
    // The result of each delete is ignored, because a listed name may have no entry, for instance
    // when a test stopped before its store.
    void TearDown() override {
        for (const auto& target : written_) ::CredDeleteW(w::widen(target).c_str(), CRED_TYPE_GENERIC, 0);
    }
    // Writes nothing: it only lists the name key@service_ for removal, so "token" gives
    // "token@TandrelTest_...". Call it before store(), so that an assertion that ends the test
    // early still leaves the entry to be deleted.
    std::string target(const std::string& key) {
        written_.push_back(key + "@" + service_);
        return written_.back();
    }
    void write_raw(const std::string& target_name, const std::string& user, const std::string& secret) {
        written_.push_back(target_name);
        // CREDENTIALW wants writable pointers, so these local copies stand in for the const
        // arguments and must live until CredWriteW returns.
        std::wstring t = w::widen(target_name), u = w::widen(user);
        std::string bytes = secret;
        CREDENTIALW c{};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = t.data();
        c.UserName = u.data();
        c.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
        c.CredentialBlobSize = static_cast<DWORD>(bytes.size());
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(::CredWriteW(&c, 0));
    }

    // googletest builds a new fixture for each test, so the random part separates tests as well as
    // runs.
    const std::string service_ = "TandrelTest_" + crypto::random_uuid_v4().value_or("fixed");
    std::unique_ptr<SecretStore> store_ = make_os_secret_store();
    std::vector<std::string> written_;
};

TEST_F(CredentialStore, StoredSecretsComeBackUnderTheirOwnKey) {
    struct Case {
        const char* key;
        std::string value;
    };
    // Together the values cover command-line metacharacters, UTF-8 beyond ASCII and 2000 bytes,
    // which is still below the 2560 that the next test takes as the limit.
    const Case cases[] = {
        {"token", "abc123"},
        {"ibkr_password", "p@ss w0rd \"quoted\" ; & | ^ %PATH%"},
        {"mt5_password", "Contraseña ñandú €"},
        {"long", std::string(2000, 'x')},
    };
    for (const auto& c : cases) {
        target(c.key);
        const auto stored = store_->store(service_, c.key, c.value);
        ASSERT_EQ(stored.status, SecretStatus::ok) << c.key << ": " << stored.error;
    }
    // Every key keeps its own value: later stores do not overwrite earlier keys.
    for (const auto& c : cases) {
        const auto found = store_->lookup(service_, c.key);
        ASSERT_EQ(found.status, SecretStatus::ok) << c.key << ": " << found.error;
        EXPECT_EQ(found.value, c.value) << c.key;
    }
}

TEST_F(CredentialStore, ASecretLongerThanTheStoreHoldsIsRefusedNotCut) {
    target("big");
    // One byte over the limit. The lookup that follows shows that the refusal left no shortened
    // entry behind, and 2560 bytes must then go in whole.
    const auto stored = store_->store(service_, "big", std::string(2561, 'y'));
    EXPECT_EQ(stored.status, SecretStatus::failed);
    EXPECT_EQ(store_->lookup(service_, "big").status, SecretStatus::not_found);
    ASSERT_EQ(store_->store(service_, "big", std::string(2560, 'y')).status, SecretStatus::ok);
    EXPECT_EQ(store_->lookup(service_, "big").value.size(), 2560u);
}

TEST_F(CredentialStore, StoringAgainReplacesTheValue) {
    target("token");
    ASSERT_EQ(store_->store(service_, "token", "first").status, SecretStatus::ok);
    ASSERT_EQ(store_->store(service_, "token", "second").status, SecretStatus::ok);
    EXPECT_EQ(store_->lookup(service_, "token").value, "second");
}

TEST_F(CredentialStore, UnknownKeysAreNotFound) {
    EXPECT_EQ(store_->lookup(service_, "token").status, SecretStatus::not_found);
    target("token");
    ASSERT_EQ(store_->store(service_, "token", "x").status, SecretStatus::ok);
    EXPECT_EQ(store_->lookup(service_, "other").status, SecretStatus::not_found);
    // The same key under another service must miss too, so a match needs both parts.
    EXPECT_EQ(store_->lookup(service_ + "_other", "token").status, SecretStatus::not_found);
}

TEST_F(CredentialStore, FindsTheOlderFormOnlyForTheKeyItNames) {
    // The older form has the bare service as its target and the key as its user name. A lookup has
    // to compare that user name, or asking for "ibkr_password" would hand out the token's secret.
    write_raw(service_, "token", "legacy-secret");
    const auto found = store_->lookup(service_, "token");
    ASSERT_EQ(found.status, SecretStatus::ok) << found.error;
    EXPECT_EQ(found.value, "legacy-secret");
    EXPECT_EQ(store_->lookup(service_, "ibkr_password").status, SecretStatus::not_found);
    // The own form wins over the older one.
    target("token");
    ASSERT_EQ(store_->store(service_, "token", "new-secret").status, SecretStatus::ok);
    EXPECT_EQ(store_->lookup(service_, "token").value, "new-secret");
}

}  // namespace
}  // namespace tandrel::platform
