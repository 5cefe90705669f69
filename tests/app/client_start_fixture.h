#pragma once
// The fixture of the configuration and token tests: one isolated install, a scripted console
// (optionally behind another prompt), a registry with the "test" adapter and the registration
// calls recorded. The application object is constructed by run(); what its construction ended
// with (ProcessExit, UserInterrupt) is kept.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/broker_factory.h"
#include "app/credential_manager.h"
#include "app/process_control.h"
#include "app/trading_tandrel.h"
#include "app_test_support.h"
#include "platform/clock.h"
#include "platform/prompt.h"
#include "test_adapters.h"

namespace tandrel::app::testing {

class ClientStartFixture : public ::testing::Test {
public:  // the case tables of the tests set up their faults through it
    ClientStartFixture() : clock(platform::WallTime{} + std::chrono::hours(24 * 365 * 56), true), scoped(clock) {
        write_file(install.base() / "Disclaimer.md", "# Términos de Uso y Aviso de Riesgos\n");
        brokers.register_broker("test", [](const nlohmann::json& c) { return std::make_unique<TestAdapter>(c); });
    }

    std::filesystem::path config_file() const { return install.data() / "tandrel_config.json"; }
    nlohmann::ordered_json config_on_disk() const { return nlohmann::ordered_json::parse(read_file(config_file())); }
    void write_config(const nlohmann::ordered_json& j) { write_file(config_file(), j.dump(2)); }

    // Constructs the application object with the script as console input (through the prompt
    // make_prompt builds over it, when set). Returns the console output; the object (when
    // construction finished) is in `app`.
    std::string run(const std::string& script) {
        app.reset();  // before the console it writes to
        prompt.reset();
        exited = interrupted = false;
        exit_status = -1;
        console = std::make_unique<ScriptedConsole>(script);
        TradingTandrelServices s;
        s.console = &console->console();
        if (make_prompt) {
            prompt = make_prompt(console->console());
            s.prompt = prompt.get();
        }
        s.credentials = credentials.get();
        s.brokers = &brokers;
        s.dialogs = dialogs;
        s.registration.initial_registration = [this](TradingTandrel& a) {
            ++initial_registrations;
            registered_token = a.token;
            return initial_answer;
        };
        s.registration.auto_register_with_server = [this](TradingTandrel& a) {
            ++auto_registrations;
            registered_token = a.token;
            return true;
        };
        try {
            app = std::make_unique<TradingTandrel>(std::move(s));
        } catch (const ProcessExit& e) {
            exited = true;
            exit_status = e.status;
        } catch (const UserInterrupt&) {
            interrupted = true;
        }
        return console->output();
    }

    IsolatedInstall install;
    LogCapture logs;
    platform::ManualClock clock;
    platform::ScopedClock scoped;
    BrokerFactory brokers;
    // Set by the test's fixture before the first run: the operating system's store and the
    // credential manager over it.
    std::unique_ptr<platform::SecretStore> secret_store;
    std::unique_ptr<SecureCredentialManager> credentials;
    std::function<std::unique_ptr<platform::Prompt>(platform::Console&)> make_prompt;
    model::DesktopDialogs* dialogs = nullptr;  // the desktop windows the wizard uses; none: the console
    std::unique_ptr<ScriptedConsole> console;
    std::unique_ptr<platform::Prompt> prompt;
    std::unique_ptr<TradingTandrel> app;
    InitialRegistration initial_answer = InitialRegistration::registered;
    int initial_registrations = 0;
    int auto_registrations = 0;
    std::string registered_token;
    bool exited = false;
    int exit_status = -1;
    bool interrupted = false;
};

}  // namespace tandrel::app::testing
