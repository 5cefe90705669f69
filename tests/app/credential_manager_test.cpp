// SecureCredentialManager without a reachable Secret Service: the fallback file in both forms.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/credential_manager.h"
#include "app_test_support.h"
#include "platform/crypto.h"
#include "platform/secret_store.h"

namespace tandrel::app {
namespace {

using testing::IsolatedInstall;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

constexpr const char* kLegacyKey = "trading-pc-52242339414";

class FallbackFile : public ::testing::Test {
protected:
    FallbackFile()
        : os_store(platform::make_os_secret_store()),
          manager(*os_store, [this] { return file(); }, protector(), [] { return std::string(kLegacyKey); }) {}

    std::filesystem::path file() const { return install.data() / ".credentials"; }
    platform::DataProtector protector() const { return platform::DataProtector(install.key_file(), "machine-1"); }

    IsolatedInstall install;
    LogCapture logs;
    std::unique_ptr<platform::SecretStore> os_store;
    SecureCredentialManager manager;
};

TEST_F(FallbackFile, NoSessionBusMeansTheStoreIsUnavailable) {
    auto r = os_store->store(SecureCredentialManager::SERVICE_NAME, "token", "x");
    EXPECT_EQ(r.status, platform::SecretStatus::unavailable);
    EXPECT_EQ(os_store->lookup(SecureCredentialManager::SERVICE_NAME, "token").status,
              platform::SecretStatus::unavailable);
}

TEST_F(FallbackFile, SavesAndReadsInTheCurrentForm) {
    std::filesystem::create_directories(install.data());
    EXPECT_FALSE(manager.get_credential("token"));
    ASSERT_TRUE(manager.save_credential("token", "11111111-2222-4333-8444-555555555555"));
    ASSERT_TRUE(manager.save_credential("connection_token_ibkr", "conn-abc"));
    EXPECT_EQ(manager.get_credential("token"), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(manager.get_credential("connection_token_ibkr"), "conn-abc");
    EXPECT_FALSE(manager.get_credential("connection_token_mt5"));

    const std::string text = read_file(file());
    EXPECT_EQ(text.rfind(std::string(SecureCredentialManager::ENVELOPE_MARKER) + "\n", 0), 0u);
    EXPECT_EQ(text.find("conn-abc"), std::string::npos);
    EXPECT_EQ(text.find("11111111"), std::string::npos);
    // The marker line can never be read as the earlier form's Base64 text.
    EXPECT_FALSE(platform::crypto::base64_decode(text));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(logs.contains("Almacen de credenciales del sistema no disponible"));
    EXPECT_FALSE(logs.contains("conn-abc"));
}

TEST_F(FallbackFile, EarlierFormIsReadAndRewrittenInTheCurrentForm) {
    const std::string json = R"({"token": "legacy-token-1234", "connection_token_mt5": "c5"})";
    write_file(file(), SecureCredentialManager::encode_earlier_form(json, kLegacyKey));
    EXPECT_EQ(manager.get_credential("token"), "legacy-token-1234");
    const std::string rewritten = read_file(file());
    EXPECT_EQ(rewritten.rfind(std::string(SecureCredentialManager::ENVELOPE_MARKER), 0), 0u);
    // Still readable, now from the current form, with every entry kept.
    EXPECT_EQ(manager.get_credential("connection_token_mt5"), "c5");
    EXPECT_EQ(manager.get_credential("token"), "legacy-token-1234");
}

TEST_F(FallbackFile, FileNestedTooDeepGivesNoValueAndIsLeftAsItIs) {
    // 100,000 levels would overflow the stack when the file is rewritten in the current form.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string earlier =
        SecureCredentialManager::encode_earlier_form(R"({"token": "t-1", "junk": )" + deep + "}", kLegacyKey);
    write_file(file(), earlier);
    EXPECT_FALSE(manager.get_credential("token"));
    EXPECT_EQ(read_file(file()), earlier);
}

TEST_F(FallbackFile, EarlierFormKeyIsSha256OfHostAndHardwareAddress) {
    // The earlier form built by hand: byte i XOR byte (i mod 32) of SHA-256("host-mac").
    const std::string json = R"({"token":"t-by-hand"})";
    const auto key = platform::crypto::sha256(kLegacyKey);
    std::string mixed = json;
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<char>(mixed[i] ^ key[i % 32]);
    write_file(file(), platform::crypto::base64_encode(mixed) + "\n");
    EXPECT_EQ(manager.get_credential("token"), "t-by-hand");
}

TEST_F(FallbackFile, EarlierFormOfAnotherMachineGivesNoValueAndIsKept) {
    const std::string foreign = SecureCredentialManager::encode_earlier_form(R"({"token":"x"})", "other-1");
    write_file(file(), foreign);
    EXPECT_FALSE(manager.get_credential("token"));
    EXPECT_EQ(read_file(file()), foreign);
}

TEST_F(FallbackFile, GarbageAndEmptyFilesGiveNoValue) {
    const std::string cases[] = {
        "", "   \n", "not base64 at all!", "{\"token\": \"plain json\"}",
        std::string(SecureCredentialManager::ENVELOPE_MARKER) + "\n%%%\n",
        std::string(SecureCredentialManager::ENVELOPE_MARKER) + "\n" + platform::crypto::base64_encode("TDP1garbage") + "\n",
        std::string("\x00\x01\x02", 3),
    };
    for (const auto& text : cases) {
        write_file(file(), text);
        EXPECT_FALSE(manager.get_credential("token")) << text;
    }
}

TEST_F(FallbackFile, SavingOverAnUnreadableFileKeepsItAside) {
    write_file(file(), "garbage that cannot be decoded");
    ASSERT_TRUE(manager.save_credential("token", "fresh"));
    EXPECT_EQ(manager.get_credential("token"), "fresh");
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(install.data())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".credentials.unreadable-", 0) == 0) {
            ++kept;
            EXPECT_EQ(read_file(entry.path()), "garbage that cannot be decoded");
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(FallbackFile, AFileOfAnotherUserCannotBeRead) {
    ASSERT_TRUE(manager.save_credential("token", "mine"));
    auto os2 = platform::make_os_secret_store();
    SecureCredentialManager other(*os2, [this] { return file(); },
                                  platform::DataProtector(install.dir.path() / "other.key", "machine-1"));
    EXPECT_FALSE(other.get_credential("token"));
}

TEST_F(FallbackFile, SaveFailsCleanlyWhenTheFolderCannotBeWritten) {
    // The fallback file's folder is a regular file: nothing can be written there.
    write_file(install.dir.path() / "blocked", "x");
    auto os2 = platform::make_os_secret_store();
    SecureCredentialManager blocked(*os2, [this] { return install.dir.path() / "blocked" / ".credentials"; },
                                    protector());
    EXPECT_FALSE(blocked.save_credential("token", "t"));
    EXPECT_FALSE(blocked.get_credential("token"));
}

}  // namespace
}  // namespace tandrel::app
