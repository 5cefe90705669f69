// The token at start: a credential store that exists but cannot be read never leads to a new
// token without the user's word; a token that cannot be stored stops the start; the
// configuration file, which may hold a token, is private to the user.
//
// Folders that cannot be written are paths under a regular file (ENOTDIR), which holds for
// root too (these tests may run as root, who ignores permission bits).
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "app/process_control.h"
#include "app/trading_tandrel.h"
#include "app_test_support.h"
#include "client_start_fixture.h"
#include "platform/clock.h"
#include "test_adapters.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::IsolatedInstall;
using testing::LogCapture;
using testing::read_file;
using testing::ScriptedConsole;
using testing::write_file;

const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
constexpr const char* kToken = "0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
constexpr const char* kTypedToken = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

// The operating system's store as a test needs it: unreachable (the default), or answering
// with a fixed status.
class ScriptedSecretStore final : public platform::SecretStore {
public:
    platform::SecretStatus store_status = platform::SecretStatus::unavailable;
    platform::SecretStatus lookup_status = platform::SecretStatus::unavailable;
    platform::SecretResult store(std::string_view, std::string_view, std::string_view) override {
        return {store_status, "", "scripted store answer"};
    }
    platform::SecretResult lookup(std::string_view, std::string_view) override {
        return {lookup_status, "", "scripted lookup answer"};
    }
};

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// The operating system's store is a scripted one (unreachable until a test says otherwise).
class TokenStore : public testing::ClientStartFixture {
public:  // the case tables below set up their faults through it
    TokenStore() : os_store(scripted_store(secret_store)) { credentials = manager(); }

    fs::path fallback_file() const { return install.data() / ".credentials"; }
    // A folder that cannot be created: it would lie under a regular file.
    fs::path blocked_folder() {
        write_file(install.dir.path() / "a-file", "x");
        return install.dir.path() / "a-file" / "folder";
    }

    // A manager over the given places (each defaults to the install's own).
    std::unique_ptr<SecureCredentialManager> manager(std::optional<fs::path> fallback = std::nullopt,
                                                     std::optional<fs::path> key = std::nullopt,
                                                     std::string machine = "machine-1") {
        const fs::path file = fallback.value_or(fallback_file());
        return std::make_unique<SecureCredentialManager>(
            os_store, [file] { return file; }, platform::DataProtector(key.value_or(install.key_file()), machine),
            [] { return std::string("h-1"); });
    }

    void write_later_start_config() {
        write_config(ordered_json{{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"}});
    }

    ScriptedSecretStore& os_store;

private:
    static ScriptedSecretStore& scripted_store(std::unique_ptr<platform::SecretStore>& slot) {
        auto store = std::make_unique<ScriptedSecretStore>();
        ScriptedSecretStore& held = *store;
        slot = std::move(store);
        return held;
    }
};

// --- a store that exists but cannot be read ----------------------------------------------

// The ways a token saved earlier becomes unreadable, each set up on a later start.
struct Unreadable {
    const char* name;
    const char* explanation;  // the console line that says what happened
    bool file;                // the unreadable store is the fallback file (set aside on a save)
    std::function<void(TokenStore&)> make;
};

void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }

const Unreadable kUnreadableCases[] = {
    {"key moved away", "Falta la clave de este usuario", true,
     [](TokenStore& t) { fs::rename(t.install.key_file(), t.install.dir.path() / "user.key.moved"); }},
    {"XDG_CONFIG_HOME changed (another key there)", "La clave de este usuario no lo abre", true,
     [](TokenStore& t) {
         const fs::path other = t.install.dir.path() / "other-config" / "tandrel" / "user.key";
         ASSERT_TRUE(t.manager(t.install.dir.path() / "scratch" / ".credentials", other)->save_credential("x", "y"));
         t.credentials = t.manager(std::nullopt, other);
     }},
    {"folder copied from another machine", "La clave de este usuario no lo abre", true,
     [](TokenStore& t) { t.credentials = t.manager(std::nullopt, std::nullopt, "machine-2"); }},
    {"Secret Service entry that cannot be read", "El almacén de credenciales del sistema no deja leer tu token", false,
     [](TokenStore& t) {
         fs::remove(t.fallback_file());
         t.os_store.lookup_status = platform::SecretStatus::failed;
     }},
};

class UnreadableStore : public TokenStore, public ::testing::WithParamInterface<Unreadable> {
protected:
    void SetUp() override {
        ASSERT_TRUE(credentials->save_credential("token", kToken));
        saved_file = read_file(fallback_file());
        write_later_start_config();
        GetParam().make(*this);
    }
    std::string saved_file;
};

TEST_P(UnreadableStore, EndOfInputStopsWithAClearErrorAndMakesNoToken) {
    const std::string out = run("");
    EXPECT_TRUE(exited) << out;
    EXPECT_EQ(exit_status, 1);
    EXPECT_FALSE(app);
    EXPECT_NE(out.find("[WARN] NO SE PUEDE LEER TU TOKEN"), std::string::npos) << out;
    EXPECT_NE(out.find(GetParam().explanation), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR] No se puede leer tu token y no hay respuesta en la consola."), std::string::npos)
        << out;
    EXPECT_NE(out.find("El bot se detiene sin operar y sin crear un token nuevo."), std::string::npos);
    EXPECT_EQ(auto_registrations, 0) << "nothing reaches the server";
    EXPECT_FALSE(logs.contains("Nuevo token generado"));
    if (fs::exists(fallback_file())) {
        EXPECT_EQ(read_file(fallback_file()), saved_file) << "the unreadable file is kept as it is";
    }
}

TEST_P(UnreadableStore, LeavingKeepsEverythingAsItIs) {
    const std::string out = run("salir\n");
    EXPECT_TRUE(exited);
    EXPECT_EQ(exit_status, 0);
    EXPECT_NE(out.find("[WARN] Saliendo sin cambios: tu archivo de credenciales se conserva."), std::string::npos);
    EXPECT_EQ(auto_registrations, 0);
    if (fs::exists(fallback_file())) EXPECT_EQ(read_file(fallback_file()), saved_file);
}

TEST_P(UnreadableStore, ATypedTokenIsCheckedForShapeStoredAndUsed) {
    // Not a token, then the token shown earlier, then the start menu's "continue".
    const std::string out = run("abc\n" + std::string(kTypedToken).substr(1) + "\n" + kTypedToken + "\n1\n");
    ASSERT_TRUE(app) << out;
    EXPECT_EQ(app->token, kTypedToken);
    EXPECT_EQ(registered_token, kTypedToken) << "the start-up checks it with the server";
    EXPECT_NE(out.find("[ERROR] Eso no es un token: son 36 caracteres como 1a2b3c4d-1111-4222-8333-123456789abc."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[OK] Token guardado. Se comprobará con el servidor al continuar."), std::string::npos);
    // Stored: a later start reads it (the scripted store still fails, so it is in the file).
    os_store.lookup_status = platform::SecretStatus::unavailable;
    EXPECT_EQ(credentials->get_credential("token"), kTypedToken);
    EXPECT_FALSE(logs.contains(kTypedToken)) << "the whole token never goes to a log";
    if (GetParam().file) {
        // The unreadable file was set aside, not overwritten.
        int kept = 0;
        for (const auto& e : fs::directory_iterator(install.data())) {
            if (e.path().filename().string().rfind(".credentials.unreadable-", 0) == 0) {
                ++kept;
                EXPECT_EQ(read_file(e.path()), saved_file);
                EXPECT_NE(out.find("El archivo ilegible se conserva como " + e.path().string()), std::string::npos);
            }
        }
        EXPECT_EQ(kept, 1);
    }
}

TEST_P(UnreadableStore, ANewTokenOnlyAfterTheConfirmationWord) {
    const std::string out = run("nuevo\n1\n");
    ASSERT_TRUE(app) << out;
    EXPECT_TRUE(std::regex_match(app->token, kUuidV4));
    EXPECT_NE(app->token, kToken);
    EXPECT_NE(out.find("[OK] Token nuevo creado y guardado. Vincúlalo en el bot de Telegram."), std::string::npos);
    os_store.lookup_status = platform::SecretStatus::unavailable;
    EXPECT_EQ(credentials->get_credential("token"), app->token);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableStore, ::testing::ValuesIn(kUnreadableCases),
                         [](const ::testing::TestParamInfo<Unreadable>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

TEST_F(TokenStore, RestoringTheKeyBringsTheTokenBack) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_later_start_config();
    const fs::path moved = install.dir.path() / "user.key.moved";
    fs::rename(install.key_file(), moved);
    const std::string out = run("");
    EXPECT_EQ(exit_status, 1);
    EXPECT_NE(out.find("   " + install.key_file().string() + "\n"), std::string::npos) << "says where the key goes";

    fs::rename(moved, install.key_file());
    run("1\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->token, kToken);
}

TEST_F(TokenStore, FirstRunWizardWithAnUnreadableFileAsksToo) {
    write_file(fallback_file(), std::string(SecureCredentialManager::ENVELOPE_MARKER) + "\nVERQMWdhcmJhZ2U=\n");
    const std::string out = run("acepto\n");
    EXPECT_EQ(exit_status, 1) << out;
    EXPECT_NE(out.find("[WARN] NO SE PUEDE LEER TU TOKEN"), std::string::npos);
    EXPECT_EQ(initial_registrations, 0);
    EXPECT_FALSE(fs::exists(config_file()));
}

// --- a token that cannot be stored ------------------------------------------------------

struct Unstorable {
    const char* name;
    std::function<void(TokenStore&)> make;
};

void PrintTo(const Unstorable& c, std::ostream* os) { *os << c.name; }

const Unstorable kUnstorableCases[] = {
    {"data folder cannot be written",
     [](TokenStore& t) { t.credentials = t.manager(t.blocked_folder() / ".credentials"); }},
    {"per-user key cannot be created",
     [](TokenStore& t) { t.credentials = t.manager(std::nullopt, t.blocked_folder() / "user.key"); }},
    {"system store refuses and the file cannot be written",
     [](TokenStore& t) {
         t.os_store.lookup_status = platform::SecretStatus::not_found;
         t.os_store.store_status = platform::SecretStatus::failed;
         t.credentials = t.manager(t.blocked_folder() / ".credentials");
     }},
};

class UnstorableToken : public TokenStore, public ::testing::WithParamInterface<Unstorable> {
protected:
    void SetUp() override { GetParam().make(*this); }
    void expect_stopped(const std::string& out) {
        EXPECT_TRUE(exited) << out;
        EXPECT_EQ(exit_status, 1);
        EXPECT_FALSE(app);
        EXPECT_NE(out.find("[ERROR] No se pudo guardar tu token.\n   Motivo: "), std::string::npos) << out;
        EXPECT_NE(out.find("El bot se detiene sin operar."), std::string::npos);
        EXPECT_EQ(auto_registrations, 0);
        EXPECT_EQ(initial_registrations, 0);
        EXPECT_FALSE(logs.contains("[OK] Configuration loaded"));
    }
};

TEST_P(UnstorableToken, FirstRunStopsBeforeRegistering) {
    const std::string out = run("acepto\n\n1\n1\n");
    expect_stopped(out);
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_P(UnstorableToken, LaterStartWithoutATokenStops) {
    write_later_start_config();
    expect_stopped(run("1\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnstorableToken, ::testing::ValuesIn(kUnstorableCases),
                         [](const ::testing::TestParamInfo<Unstorable>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// --- files that hold a secret are private -----------------------------------------------

TEST_F(TokenStore, ConfigurationFileIsAlwaysWrittenPrivate) {
    // A new file (the wizard), and an existing world-readable one rewritten (version upgrade).
    run("acepto\n\n1\n1\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(mode_of(config_file()), 0600u);

    write_file(config_file(), ordered_json{{"market", "NASDAQ"}, {"broker", "test"}, {"version", "3.0"}}.dump(2));
    ::chmod(config_file().c_str(), 0644);
    run("1\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(ordered_json::parse(read_file(config_file()))["version"], "4.0.2");
    EXPECT_EQ(mode_of(config_file()), 0600u);
}

TEST_F(TokenStore, FallbackFileIsRewrittenPrivate) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    ::chmod(fallback_file().c_str(), 0644);
    ASSERT_TRUE(credentials->save_credential("connection_token_test", "c-1"));
    EXPECT_EQ(mode_of(fallback_file()), 0600u);
}

TEST_F(TokenStore, FilesSetAsideArePrivate) {
    // An unreadable credential file replaced by a save, and an unreadable configuration file
    // (an earlier version's may hold a token) replaced by the wizard: both kept, both 0600.
    write_file(fallback_file(), "garbage that cannot be decoded");
    ::chmod(fallback_file().c_str(), 0644);
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_file(config_file(), "{\"token\": \"" + std::string(kToken) + "\", not json");
    ::chmod(config_file().c_str(), 0644);
    run("acepto\n\n1\n1\n");
    ASSERT_TRUE(app);
    int kept = 0;
    for (const auto& e : fs::directory_iterator(install.data())) {
        if (e.path().filename().string().find(".unreadable-") == std::string::npos) continue;
        ++kept;
        EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
    }
    EXPECT_EQ(kept, 2);
}

TEST_F(TokenStore, ATokenThatStaysInTheConfigurationFileIsPrivateAndTheConsoleSaysWhere) {
    credentials = manager(blocked_folder() / ".credentials");
    // An earlier version's file holding the token, world-readable; and the earlier layout.
    struct Case {
        fs::path written;
    };
    const Case cases[] = {{config_file()}, {install.base() / "tandrel_config.json"}};
    for (const auto& c : cases) {
        fs::remove(config_file());
        write_file(c.written, ordered_json{{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"},
                                           {"token", kToken}}
                                  .dump(2));
        ::chmod(c.written.c_str(), 0644);
        const std::string out = run("1\n");
        ASSERT_TRUE(app) << out;
        EXPECT_EQ(app->token, kToken);
        EXPECT_EQ(ordered_json::parse(read_file(config_file()))["token"], kToken) << "not lost";
        EXPECT_EQ(mode_of(config_file()), 0600u) << c.written;
        EXPECT_NE(out.find("[WARN] Tu token se guarda en el archivo de configuración, porque el almacén de\n"
                           "   credenciales no lo aceptó:\n   " +
                           config_file().string() + "\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find(kToken), std::string::npos) << "the console names the place, not the token";
        EXPECT_EQ(out.find("[WARN] Tu token se guarda"), out.rfind("[WARN] Tu token se guarda")) << "said once";
    }
}

}  // namespace
}  // namespace tandrel::app
