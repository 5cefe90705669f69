// TradingTandrel's configuration: server addresses, loading with migration and upgrade, the
// start menu, the first-run wizard and the saves.
#include <regex>

#include <gtest/gtest.h>

#include "model/config_file.h"
#include "app/process_control.h"
#include "app/risk_selector_setting.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"
#include "app_test_support.h"
#include "client_start_fixture.h"
#include "platform/clock.h"
#include "platform/console_prompt.h"
#include "platform/json_read.h"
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
constexpr const char* kToken = "abcdefgh-1111-4222-8333-44445555wxyz";

TEST(ServerAddress, MarketPortsAndDefaults) {
    testing::ScopedEnv env;
    env.set("BASE_SERVER_IP", "https://signals.example");
    env.unset("SERVER_URL");
    const std::pair<const char*, const char*> cases[] = {
        {"NASDAQ", "https://signals.example:5000"}, {"nasdaq", "https://signals.example:5000"},
        {"", "https://signals.example:5000"},       {"IBEX35", "https://signals.example:5004"},
        {"SP500", "https://signals.example:5008"},  {"MOON", "https://signals.example:5000"},
    };
    for (const auto& [key, url] : cases) EXPECT_EQ(TandrelConfig::get_server_url(key), url) << key;
    EXPECT_EQ(TandrelConfig::market_display("XAUUSD"), "XAU/USD (Oro)");
    EXPECT_EQ(TandrelConfig::market_display("MOON"), "MOON");
    env.unset("BASE_SERVER_IP");
    EXPECT_EQ(TandrelConfig::SERVER_URL(), server::default_server_url());
    env.set("SERVER_URL", "http://10.1.2.3:7000");
    EXPECT_EQ(TandrelConfig::SERVER_URL(), "http://10.1.2.3:7000");
}

// One install, one scripted console, a registry with the "test" and "test2" adapters, the
// system's store (out of reach in the isolated install) under the credential manager.
class Shell : public testing::ClientStartFixture {
protected:
    Shell() {
        brokers.register_broker("test2", [](const nlohmann::json& c) {
            return std::make_unique<testing::TestAdapter>(c);
        });
        secret_store = platform::make_os_secret_store();
        credentials = std::make_unique<SecureCredentialManager>(
            *secret_store, [this] { return install.data() / ".credentials"; },
            platform::DataProtector(install.key_file(), "machine"), [] { return std::string("h-1"); });
    }
};

// --- first run ----------------------------------------------------------------------------

TEST_F(Shell, FirstRunWizardWritesTheConfigurationAndStoresANewToken) {
    const std::string out = run("acepto\n\n1\n1\n");
    ASSERT_TRUE(app) << out;
    EXPECT_TRUE(std::regex_match(app->token, kUuidV4)) << app->token;
    EXPECT_EQ(credentials->get_credential("token"), app->token);
    EXPECT_EQ(registered_token, app->token);
    EXPECT_EQ(initial_registrations, 1);
    EXPECT_EQ(auto_registrations, 0);

    const std::string text = read_file(install.data() / "tandrel_config.json");
    EXPECT_EQ(text.find(app->token), std::string::npos);
    EXPECT_EQ(text.find("token"), std::string::npos);
    EXPECT_EQ(text.rfind("{\n  \"market\": \"NASDAQ\",\n  \"broker\": \"test\",\n  \"broker_config\": {},\n  \"created_at\": \"", 0), 0u)
        << text;
    const ordered_json config = config_on_disk();
    EXPECT_EQ(config["version"], "4.0.2");
    EXPECT_EQ(app->broker_name, "test");
    EXPECT_EQ(app->market_name, "NASDAQ");
    EXPECT_EQ(app->server_url, "http://127.0.0.1:5000");
    ASSERT_TRUE(app->broker);
    EXPECT_TRUE(logs.contains("[OK] Broker adapter created: test"));
    EXPECT_TRUE(logs.contains("[OK] Configuration saved"));
    EXPECT_TRUE(logs.contains("[WARN] GUI no disponible, usando modo texto"));
    EXPECT_FALSE(logs.contains(app->token)) << "the full token never goes to a log";

    EXPECT_NE(out.find("[OK] Token registrado correctamente"), std::string::npos);
    EXPECT_NE(out.find("[ID] Your permanent token: " + app->token), std::string::npos);
    EXPECT_NE(out.find("[WARN] Sin conexion para verificar actualizaciones, continuando..."), std::string::npos);
    EXPECT_NE(out.find("   1. NASDAQ\n      IBEX 35  [Proximamente]\n"), std::string::npos);
    EXPECT_NE(out.find("Available brokers:\n   1. test\n   2. test2\n   3. [KEY] Ver mi token de registro\n"),
              std::string::npos);
    EXPECT_NE(out.find("   2. Send your token: " + app->token), std::string::npos);
    // The terms were accepted without a token: the record waits for the first registration.
    EXPECT_TRUE(fs::exists(install.data() / "disclaimer_pending_sync.json"));
    EXPECT_TRUE(fs::exists(install.data() / "disclaimer_acceptance.log"));
}

TEST_F(Shell, WizardAsksAgainOnBadAnswers) {
    initial_answer = InitialRegistration::no_connection;
    const std::string out = run("si\nACEPTO\n\n0\nabc\n\n2\n1\nx\n4\n3\n\n2\n");
    ASSERT_TRUE(app) << out;
    EXPECT_NE(out.find("[ERROR] Invalid input. Please type 'ACCEPT' or 'DECLINE'"), std::string::npos);
    EXPECT_NE(out.find("[WARN] Sin conexion al servidor, pero puedes continuar"), std::string::npos);
    EXPECT_NE(out.find("[ERROR] Elija entre 1 y 1"), std::string::npos);
    EXPECT_NE(out.find("[ERROR] Introduce un numero valido"), std::string::npos);
    EXPECT_NE(out.find("[ERROR] Invalid choice, try again"), std::string::npos);
    EXPECT_NE(out.find("[ID] TU TOKEN DE REGISTRO\n" + std::string(60, '=') + "\n\n" + app->token + "\n"),
              std::string::npos);
    EXPECT_EQ(app->broker_name, "test2");
    EXPECT_EQ(config_on_disk()["broker"], "test2");
}

TEST_F(Shell, DeclinedTermsEndTheProcessWithoutAConfiguration) {
    const std::string out = run("rechazo\n");
    EXPECT_TRUE(exited);
    EXPECT_EQ(exit_status, 0);
    EXPECT_NE(out.find("[ERROR] Disclaimer declined. Installation cancelled."), std::string::npos);
    EXPECT_NE(out.find("\n[WARN] Setup cancelled. Exiting...\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(install.data() / "tandrel_config.json"));
    EXPECT_FALSE(credentials->get_credential("token"));
}

TEST_F(Shell, EndOfInputAtEveryWizardPromptEndsWithoutSpinning) {
    struct Case {
        std::string script;
        bool exits;  // ProcessExit (a menu's own line) or UserInterrupt
        std::string line;
    };
    const Case cases[] = {
        {"", false, ""},                                   // terms prompt
        {"acepto\n", false, ""},                           // token display's Enter
        {"acepto\n\n", true, "[WARN] Cancelado por el usuario"},   // market menu
        {"acepto\n\n1\n", true, "[WARN] Setup cancelled by user"},  // broker menu
        {"acepto\n\n1\n3\n", true, "[WARN] Setup cancelled by user"},  // token view's Enter
    };
    for (const auto& c : cases) {
        exited = interrupted = false;
        const std::string out = run(c.script);
        EXPECT_EQ(exited, c.exits) << c.script;
        EXPECT_EQ(interrupted, !c.exits) << c.script;
        EXPECT_FALSE(app);
        if (!c.line.empty()) EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(install.data() / "tandrel_config.json"));
    }
    // The token made on the way is kept: a later run reuses it.
    const auto kept = credentials->get_credential("token");
    ASSERT_TRUE(kept);
    run("acepto\n\n1\n1\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->token, *kept);
}

// --- later starts -------------------------------------------------------------------------

TEST_F(Shell, SecondStartShowsTheMenuWithTheTokenMasked) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"broker_config", ordered_json::object()},
                  {"created_at", "2026-01-01T00:00:00+00:00"}, {"version", "4.0.2"}});
    const std::string out = run("1\n");
    ASSERT_TRUE(app) << out;
    EXPECT_NE(out.find("\n[STATS] Configuracion actual:\n   Mercado: NASDAQ\n   Broker:  test\n"
                       "   Token:   abcdefgh...wxyz\n   Selector de riesgo: nivel 0 (desactivado)\n\nQue deseas hacer?\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   [WARN] SECURITY: El token es permanente y no se puede resetear\n\nOpcion (1-4): "),
              std::string::npos);
    EXPECT_EQ(out.find(kToken), std::string::npos);
    EXPECT_EQ(app->token, kToken);
    EXPECT_EQ(auto_registrations, 1);
    EXPECT_TRUE(logs.contains("[OK] Configuration loaded"));
    EXPECT_TRUE(logs.contains("[MARKET] Mercado: NASDAQ -> http://127.0.0.1:5000"));
    EXPECT_TRUE(app->broker);
}

TEST_F(Shell, StartMenuOptions) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"}, {"telegram_chat_id", 42}});
    // Invalid option, show the token, Enter, change broker (bad number first), done.
    const std::string out = run("9\n3\n\n2\n7\n2\n");
    ASSERT_TRUE(app) << out;
    EXPECT_NE(out.find("[ERROR] Opcion invalida, intenta de nuevo"), std::string::npos);
    EXPECT_NE(out.find("[ID] TU TOKEN PERMANENTE\n" + std::string(60, '=') + "\n\n" + kToken + "\n\n"),
              std::string::npos);
    EXPECT_NE(out.find("[PAUSE] Presiona Enter para volver al menu..."), std::string::npos);
    EXPECT_NE(out.find("[STATS] Available brokers:\n   1. test\n   2. test2\n"), std::string::npos);
    EXPECT_NE(out.find("[ERROR] Invalid choice, try again"), std::string::npos);
    EXPECT_NE(out.find("\n[OK] Broker actualizado!\n"), std::string::npos);
    const ordered_json config = config_on_disk();
    EXPECT_EQ(config["broker"], "test2");
    EXPECT_EQ(config["broker_config"], ordered_json::object());
    EXPECT_EQ(config["telegram_chat_id"], 42);  // the user's own key stays
    EXPECT_EQ(app->broker_name, "test2");
}

TEST_F(Shell, StartMenuMarketChangeAndEndOfInput) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "MOON"}, {"broker", "test"}, {"version", "4.0.2"}});
    std::string out = run("4\n1\n");
    ASSERT_TRUE(app) << out;
    EXPECT_NE(out.find("   Mercado: MOON\n"), std::string::npos);
    EXPECT_NE(out.find("\n[OK] Mercado actualizado: NASDAQ\n"), std::string::npos);
    EXPECT_EQ(config_on_disk()["market"], "NASDAQ");
    EXPECT_EQ(app->server_url, "http://127.0.0.1:5000");

    out = run("");
    EXPECT_TRUE(exited);
    EXPECT_NE(out.find("\n\n[WARN] Saliendo...\n"), std::string::npos);
    EXPECT_EQ(config_on_disk()["market"], "NASDAQ");  // nothing lost
}

// The console's prompt, except that one question fails the first time it is asked, as a window
// that cannot open would.
class FailsOnceAt final : public platform::Prompt {
public:
    FailsOnceAt(platform::Console& console, std::string question)
        : console_(console, false), question_(std::move(question)) {}
    void show(std::string_view line) override { console_.show(line); }
    std::optional<std::string> ask(std::string_view question) override {
        if (question == question_ && !failed_) {
            failed_ = true;
            throw std::runtime_error("the window could not open");
        }
        return console_.ask(question);
    }
    bool pause(std::chrono::seconds d) override { return console_.pause(d); }
    void clear() override { console_.clear(); }

private:
    platform::ConsolePrompt console_;
    std::string question_;
    bool failed_ = false;
};

TEST_F(Shell, AStartMenuOptionThatFailsShowsTheMenuAgainAndNeverTheWizard) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"}});
    make_prompt = [](platform::Console& c) { return std::make_unique<FailsOnceAt>(c, "\nSelect broker (number): "); };
    // Change broker (fails), then continue from the menu shown again.
    const std::string out = run("2\n1\n");
    ASSERT_TRUE(app) << out;
    EXPECT_EQ(out.find("[TARGET] FIRST TIME SETUP"), std::string::npos) << out;
    EXPECT_EQ(initial_registrations, 0);
    EXPECT_FALSE(logs.contains("Error loading config"));
    EXPECT_TRUE(logs.contains("[ERROR] La opcion 2 del menu fallo: the window could not open"));
    EXPECT_NE(out.find("\n[ERROR] No se pudo completar la opcion 2: the window could not open\n"
                       "\n[STATS] Configuracion actual:\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(config_on_disk()["broker"], "test");
    EXPECT_EQ(app->broker_name, "test");
    EXPECT_TRUE(app->broker);
}

TEST_F(Shell, VersionUpgradeRewritesTheFileFirst) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    const std::pair<ordered_json, std::string> cases[] = {
        {ordered_json("3.9.1"), "3.9.1"}, {ordered_json(nullptr), "unknown"}, {ordered_json(4), "4"}};
    for (const auto& [version, shown] : cases) {
        ordered_json c = {{"market", "NASDAQ"}, {"broker", "test"}};
        if (!version.is_null()) c["version"] = version;
        write_config(c);
        run("1\n");
        ASSERT_TRUE(app);
        const ordered_json config = config_on_disk();
        EXPECT_EQ(config["version"], "4.0.2");
        EXPECT_TRUE(config["updated_at"].is_string());
        EXPECT_TRUE(logs.contains("[VERSION] Config desactualizado: " + shown + " → 4.0.2")) << shown;
        EXPECT_TRUE(logs.contains("[VERSION] ✅ Config actualizado a v4.0.2"));
    }
}

TEST_F(Shell, TokenLeftInTheFileMovesToTheCredentialStore) {
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"}, {"token", "old-file-token"}});
    run("1\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->token, "old-file-token");
    EXPECT_EQ(credentials->get_credential("token"), "old-file-token");
    EXPECT_FALSE(config_on_disk().contains("token"));

    // With a token already held, the file's is dropped and the held one stays.
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"}, {"token", "another"}});
    run("1\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->token, "old-file-token");
    EXPECT_FALSE(config_on_disk().contains("token"));
}

TEST_F(Shell, EarlierLayoutBesideTheExecutableIsMigrated) {
    write_file(install.base() / "tandrel_config.json",
               R"({"market": "NASDAQ", "broker": "test", "version": "4.0.2", "token": "migrated-token", "telegram_chat_id": "77"})");
    run("1\n");
    ASSERT_TRUE(app);
    EXPECT_FALSE(fs::exists(install.base() / "tandrel_config.json"));
    const ordered_json config = config_on_disk();
    EXPECT_FALSE(config.contains("token"));
    EXPECT_EQ(config["telegram_chat_id"], "77");
    EXPECT_EQ(credentials->get_credential("token"), "migrated-token");
    EXPECT_EQ(app->token, "migrated-token");
    EXPECT_TRUE(logs.contains("[MIGRATE] Migrando configuracion antigua..."));
    EXPECT_TRUE(logs.contains("[MIGRATE] Token migrado a Credential Manager"));
    EXPECT_TRUE(logs.contains("[MIGRATE] Configuración migrada a TandrelData/"));
}

TEST_F(Shell, UnreadableConfigurationRunsTheWizardAndKeepsTheFileAside) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    // The deep one crashed the client at every start (and at every save) before it was refused.
    const std::string deep = R"({"market": "NASDAQ", "broker": "test", "x": )" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    const std::string cases[] = {"not json {", "[1, 2, 3]", "\"just text\"", "", deep};
    for (const auto& text : cases) {
        for (const auto& e : fs::directory_iterator(install.data())) {
            if (e.path().filename().string().rfind("tandrel_config.json.unreadable", 0) == 0) fs::remove(e.path());
        }
        write_file(install.data() / "tandrel_config.json", text);
        const std::string out = run("acepto\n\n1\n1\n");
        ASSERT_TRUE(app) << text;
        EXPECT_TRUE(logs.contains("Error loading config: ")) << text.substr(0, 80);
        EXPECT_NE(out.find("[TARGET] FIRST TIME SETUP - Trading Tandrel"), std::string::npos);
        EXPECT_EQ(app->token, kToken) << "the held token is never replaced";
        EXPECT_EQ(config_on_disk()["broker"], "test");
        int kept = 0;
        for (const auto& e : fs::directory_iterator(install.data())) {
            if (e.path().filename().string().rfind("tandrel_config.json.unreadable", 0) == 0) {
                ++kept;
                EXPECT_EQ(read_file(e.path()), text);
            }
        }
        EXPECT_EQ(kept, 1) << text;
    }
}

TEST_F(Shell, KeysOfTheWrongTypeTakeTheirDefaults) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", 5}, {"broker", ordered_json::array({"x"})}, {"broker_config", "nope"},
                  {"version", "4.0.2"}});
    const std::string out = run("1\n");
    ASSERT_TRUE(app) << out;
    EXPECT_EQ(app->market_name, "NASDAQ");
    EXPECT_EQ(app->broker_name, "");
    EXPECT_FALSE(app->broker);
    EXPECT_TRUE(logs.contains("'market' no es un texto"));
    EXPECT_TRUE(logs.contains("'broker' no es un texto"));
    EXPECT_NE(out.find("   Broker:  [\"x\"]\n"), std::string::npos);
}

TEST_F(Shell, RiskSelectorLevelIsReadShownAndItsWrongValuesStopTheStart) {
    struct Case {
        ordered_json value;  // null: the key is left out
        std::optional<int> level;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {nullptr, 0, "nivel 0 (desactivado)"},
        {0, 0, "nivel 0 (desactivado)"},
        {1, 1, "nivel 1 (🟢 Bajo 25%)"},
        {2.0, 2, "nivel 2 (🟡 Medio 50%)"},
        {4, 4, "nivel 4 (💀 Máximo 100%)"},
        {5, std::nullopt, "5"},
        {-1, std::nullopt, "-1"},
        {2.5, std::nullopt, "2.5"},
        {"2", std::nullopt, "\"2\""},
        {true, std::nullopt, "true"},
        {ordered_json::array({1}), std::nullopt, "[1]"},
    };
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        ordered_json config = {{"market", "NASDAQ"}, {"broker", "test"}, {"broker_config", ordered_json::object()},
                               {"version", "4.0.2"}};
        if (!c.value.is_null()) config["risk_selector_level"] = c.value;
        write_config(config);
        if (c.level) {
            const std::string out = run("1\n");
            ASSERT_TRUE(app) << out;
            EXPECT_EQ(app->risk_selector_level, *c.level);
            EXPECT_NE(out.find(std::string("   Selector de riesgo: ") + c.shown + "\n"), std::string::npos) << out;
        } else {
            try {
                run("1\n");
                ADD_FAILURE() << "the start went on";
            } catch (const ConfigValueError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("Configuracion invalida: 'risk_selector_level' = ") + c.shown +
                              " - valores permitidos: 0, 1, 2, 3 o 4 (0 = desactivado)");
            }
            // The file is left as the user wrote it: no wizard, no rewrite.
            EXPECT_EQ(config_on_disk(), config);
        }
    }
}

TEST_F(Shell, UnknownBrokerLeavesNoAdapter) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "NASDAQ"}, {"broker", "zzz"}, {"version", "4.0.2"}});
    run("1\n");
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->broker);
    EXPECT_TRUE(logs.contains("Error creating broker adapter: Unknown broker: zzz. Available: test, test2"));
}

TEST_F(Shell, SaveTakesTheMt5CachesFromDisk) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"},
                  {"mt5_symbol_suffix", {{"Old-Server", ".a"}}}});
    run("1\n");
    ASSERT_TRUE(app);
    // The MetaTrader 5 adapter writes its caches while the client runs.
    ordered_json disk = config_on_disk();
    disk["mt5_filling_modes"] = {{"Demo-Server", {{"AAPL", 1}}}};
    disk["mt5_symbol_suffix"] = {{"Demo-Server", ".m"}};
    write_config(disk);
    app->config["market"] = "IBEX35";
    app->save_config();
    const ordered_json after = config_on_disk();
    EXPECT_EQ(after["market"], "IBEX35");
    EXPECT_EQ(after["mt5_filling_modes"]["Demo-Server"]["AAPL"], 1);
    EXPECT_EQ(after["mt5_symbol_suffix"], (ordered_json{{"Demo-Server", ".m"}}));
    EXPECT_FALSE(after.contains("token"));
}

TEST_F(Shell, SaveOverAFileNestedTooDeepDoesNotCrashAndTakesNoCacheFromIt) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"}});
    run("1\n");
    ASSERT_TRUE(app);
    // Written behind the client's back while it runs: the save reads it for the MT5 caches.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    write_file(install.data() / "tandrel_config.json",
               R"({"market": "NASDAQ", "mt5_symbol_suffix": )" + deep + "}");
    app->config["market"] = "IBEX35";
    app->save_config();
    const ordered_json after = config_on_disk();
    EXPECT_EQ(after["market"], "IBEX35");
    EXPECT_FALSE(after.contains("mt5_symbol_suffix"));
}

TEST_F(Shell, ConfigFileIsUtf8WithTwoSpacesAndNoEscapes) {
    const fs::path path = install.dir.path() / "c.json";
    ordered_json c = {{"market", "NASDAQ"}, {"nota", "Configuración ñ ✅"}, {"token", "never"},
                      {"broker_config", {{"auto_start", true}}}};
    ASSERT_EQ(model::write_config_file(path, c), "");
    EXPECT_EQ(read_file(path),
              "{\n  \"market\": \"NASDAQ\",\n  \"nota\": \"Configuración ñ ✅\",\n"
              "  \"broker_config\": {\n    \"auto_start\": true\n  }\n}");
}

TEST_F(Shell, ABrokersCacheEntriesAreWrittenIntoTheFileAsItIs) {
    const fs::path path = install.dir.path() / "c.json";
    ASSERT_EQ(model::write_config_file_entries(path, {{"mt5_symbol_suffix", {{"Demo-Server", ".m"}}}}), "");
    EXPECT_EQ(ordered_json::parse(read_file(path)), (ordered_json{{"mt5_symbol_suffix", {{"Demo-Server", ".m"}}}}));

    write_file(path, R"({"market": "NASDAQ", "token": "unmoved", "mt5_symbol_suffix": {"Old": ".a"}})");
    ASSERT_EQ(model::write_config_file_entries(
                  path, {{"mt5_filling_modes", {{"Demo-Server", {{"AAPL", 1}}}}}, {"token", "never"},
                         {"mt5_symbol_suffix", {{"Demo-Server", ".m"}}}}),
              "");
    const ordered_json after = ordered_json::parse(read_file(path));
    EXPECT_EQ(after["market"], "NASDAQ");
    EXPECT_EQ(after["token"], "unmoved") << "the file's own token stays; none comes from the entries";
    EXPECT_EQ(after["mt5_filling_modes"]["Demo-Server"]["AAPL"], 1);
    EXPECT_EQ(after["mt5_symbol_suffix"], (ordered_json{{"Demo-Server", ".m"}}));

    write_file(path, "not json {");
    EXPECT_NE(model::write_config_file_entries(path, {{"mt5_symbol_suffix", ordered_json::object()}}), "");
    EXPECT_EQ(read_file(path), "not json {");
    EXPECT_EQ(model::config_file_path(), install.data() / "tandrel_config.json");
}

TEST_F(Shell, BrokerSettingsPerBroker) {
    ASSERT_TRUE(credentials->save_credential("token", kToken));
    write_config({{"market", "NASDAQ"}, {"broker", "test"}, {"version", "4.0.2"}});
    run("1\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->setup_broker_config("ibkr"), (ordered_json{{"auto_start", true}, {"auto_detect", true}}));
    EXPECT_EQ(app->setup_broker_config("mt5"), ordered_json::object());
    EXPECT_EQ(app->setup_broker_config("other"), ordered_json::object());
}

TEST(BrokerAccountId, ReadFromTheAdapterKinds) {
    IsolatedInstall install;
    LogCapture logs;
    platform::ManualClock clock({}, true);
    platform::ScopedClock scoped(clock);
    auto os_store = platform::make_os_secret_store();
    SecureCredentialManager creds(*os_store, [&] { return install.data() / ".credentials"; },
                                  platform::DataProtector(install.key_file(), "m"));
    ASSERT_TRUE(creds.save_credential("token", kToken));
    write_file(install.data() / "tandrel_config.json", R"({"market":"NASDAQ","broker":"ibkr","version":"4.0.2"})");
    BrokerFactory brokers;
    brokers.register_broker("IBKR", [](const nlohmann::json& c) {
        return std::make_unique<testing::TestIbkrAdapter>(c, "DU1234567");
    });
    ScriptedConsole console("1\n");
    TradingTandrelServices s;
    s.console = &console.console();
    s.credentials = &creds;
    s.brokers = &brokers;
    TradingTandrel app(std::move(s));
    EXPECT_EQ(app.broker_account_id, "DU1234567");
    EXPECT_TRUE(logs.contains("[OK] Broker account ID: DU1234567"));

    app.broker = std::make_unique<testing::TestMt5Adapter>(nlohmann::json::object(), 5012345);
    EXPECT_EQ(app.get_broker_account_id(), "5012345");
    app.broker = std::make_unique<testing::TestMt5Adapter>(nlohmann::json::object(), std::nullopt);
    EXPECT_FALSE(app.get_broker_account_id());
    app.broker = std::make_unique<testing::TestIbkrAdapter>(nlohmann::json::object(), "");
    EXPECT_FALSE(app.get_broker_account_id());
    app.broker.reset();
    EXPECT_FALSE(app.get_broker_account_id());
}

TEST(BrokerRegistry, OrderNamesAndUnknownNames) {
    LogCapture logs;
    BrokerFactory f;
    f.register_broker("MT5", [](const nlohmann::json& c) { return std::make_unique<testing::TestAdapter>(c); });
    f.register_broker("ibkr", [](const nlohmann::json& c) { return std::make_unique<testing::TestAdapter>(c); });
    f.register_broker("mt5", [](const nlohmann::json& c) {
        return std::make_unique<testing::TestAdapter>(c, "Replaced");
    });
    EXPECT_EQ(f.get_available_brokers(), (std::vector<std::string>{"mt5", "ibkr"}));
    EXPECT_EQ(f.create_broker("Mt5", nlohmann::json::object())->type_name(), "Replaced");
    EXPECT_TRUE(logs.contains("Registered broker adapter: mt5"));
    try {
        f.create_broker("zzz", nlohmann::json::object());
        FAIL() << "unknown broker built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown broker: zzz. Available: mt5, ibkr");
    }
}

TEST(BrokerRegistry, ThisBuildWarnsForEachMissingAdapter) {
    LogCapture logs;
    BrokerFactory f;
    register_available_brokers(f);
    const auto names = f.get_available_brokers();
    const auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    // Each adapter is either registered (in this order) or warned about.
    EXPECT_TRUE(has("ibkr") || logs.contains("warning|[WARN] IBKR adapter not available"));
    EXPECT_TRUE(has("mt5") || logs.contains("warning|[WARN] MT5 adapter not available (Windows only)"));
    EXPECT_TRUE(has("multi") || logs.contains("warning|[WARN] Multi-Broker mode not available"));
    EXPECT_EQ(has("multi"), logs.contains("[OK] Multi-Broker mode available (IBKR + MT5)"));
}

}  // namespace
}  // namespace tandrel::app
