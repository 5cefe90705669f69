#pragma once
// TradingTandrel: the one application object of the process. Its construction loads the
// configuration and credentials (app/config_loading.cpp) and shows the start menu
// (app/start_menu.h), or runs the first-run wizard (app/first_run_wizard.h), then builds the
// broker adapter by name. The menus and the wizard ask through a platform::Prompt.
//
// The run after construction (update check, registration, connection, main loop, shutdown) is
// the Shell's (app/shell.h), which reaches this object through TradingTandrelShellView
// (app/trading_tandrel_views.h). The registration calls the wizard and the start menu make go
// through `registration` (RegistrationCalls).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "app/broker_factory.h"
#include "app/credential_manager.h"
#include "app/disclaimer_record.h"
#include "app/server_session.h"
#include "app/update_manager.h"
#include "model/broker_adapter.h"
#include "model/desktop_dialogs.h"
#include "platform/console.h"
#include "platform/http_client.h"
#include "platform/prompt.h"
#include "safety/risk_protection.h"

namespace tandrel::app {

class TradingTandrel;

// The server-session calls made while the configuration is loaded (the entry wires them to a
// ServerSession over the application object). An unset call counts as a server that cannot be
// reached (no_connection / false).
struct RegistrationCalls {
    std::function<InitialRegistration(TradingTandrel&)> initial_registration;  // wizard, step 3
    std::function<bool(TradingTandrel&)> auto_register_with_server;            // after loading
    std::function<bool(TradingTandrel&)> check_if_registered;                  // start menu, option 3
};

// The wizard's update check (self-update). Unset: the check counts as failed.
struct UpdateCalls {
    // True when a newer version is available; throws std::exception when the check fails.
    std::function<bool(const std::string& server_url, const std::string& token,
                       std::string_view version)>
        check_for_update;
    // Applies the update the check found; true once applied (the process then ends).
    std::function<bool()> apply_update;
    // After an applied update: ends the process so that the new executable runs (throws
    // ProcessRestart or ProcessExit). Unset: ProcessExit{0}.
    std::function<void()> end_process;
};

// Everything the application object uses from outside; unset members take the process-wide
// ones (console, a libcurl client, the credential manager, the broker registry).
struct TradingTandrelServices {
    platform::Console* console = nullptr;
    // Where the wizard, the start menu and the token recovery ask; unset: the console's prompt.
    platform::Prompt* prompt = nullptr;
    platform::HttpClient* http = nullptr;
    SecureCredentialManager* credentials = nullptr;
    BrokerFactory* brokers = nullptr;
    // The desktop windows (terms, token). Absent (nullptr) until the dialogs exist: the
    // prompt's forms are used.
    model::DesktopDialogs* dialogs = nullptr;
    RegistrationCalls registration;
    UpdateCalls updates;
    // Where the self-update finds the installed executable, the keys it trusts, its hand-over.
    UpdateSettings update_settings;
    // Folders of the terms file and the pending acceptance; default DisclaimerRecord's.
    std::function<DisclaimerRecord::Places()> disclaimer_places;
    bool clear_screen = false;  // ANSI screen clears (the entry sets it when stdout is a terminal)
};

class TradingTandrel {
public:
    // Sets the state, runs load_config (which may show the start menu or the wizard, and may
    // throw ProcessExit or UserInterrupt), then initialize_components.
    explicit TradingTandrel(TradingTandrelServices services = {});
    ~TradingTandrel();
    TradingTandrel(const TradingTandrel&) = delete;
    TradingTandrel& operator=(const TradingTandrel&) = delete;

    // --- state ---
    nlohmann::ordered_json config = nlohmann::ordered_json::object();  // never holds a token
    std::string token;             // master token; empty until loaded
    std::string connection_token;  // issued at registration; empty until then
    std::string server_url;        // SERVER_URL, then the configured market's address
    std::string market_name = "NASDAQ";
    std::unique_ptr<model::BrokerAdapter> broker;
    std::unique_ptr<UpdateManager> update_manager;  // created only when a token exists
    std::string broker_name;
    std::optional<std::string> broker_account_id;
    int risk_selector_level = 0;   // configuration key risk_selector_level (0 = off)
    std::atomic<bool> is_paper_trading{false};
    std::atomic<bool> running{true};
    std::atomic<double> current_balance{0.0};
    // The account's day-level guards: always present; the day starts when the broker connects,
    // and only the legacy single-signal loop consults them. Their events reach the server
    // through the shell's session (TradingTandrelShellView::forward_risk_events).
    std::unique_ptr<safety::RiskProtectionManager> risk_protection;

    // --- construction ---
    void initialize_components();
    void initialize_broker();

    // --- configuration (start menu, wizard) ---
    // Loads the configuration and shows the start menu; the wizard when there is none or it
    // cannot be loaded.
    void load_config();
    // The first-run wizard (FirstRunWizard).
    void create_new_config();
    // The market menu (app/market_menu.h) and the broker settings (app/broker_settings.h),
    // through the prompt.
    std::string _select_market();
    nlohmann::ordered_json setup_broker_config(const std::string& broker_name);
    std::optional<std::string> get_broker_account_id();
    void save_config();
    void _save_config_file();

    // --- self-update (update_check.cpp) ---
    // The start check: ends the process itself when an update is applied; false otherwise.
    bool check_for_updates();

    // --- registration calls of the wizard and the start menu ---
    InitialRegistration initial_registration();
    bool auto_register_with_server();
    bool check_if_registered();

    // --- disclaimer record ---
    bool show_disclaimer();
    std::string _get_ip_address();
    bool send_disclaimer_acceptance_to_server(const nlohmann::ordered_json& acceptance_record);
    void sync_pending_disclaimer();

    // "{first 8}...{last 4}", as the start menu shows the token.
    static std::string masked_token(std::string_view token);

    // The held token, else one recovered from an unreadable store or a new one
    // (token_recovery.cpp).
    void obtain_token();

    platform::Console& console() { return *console_; }
    platform::Prompt& prompt() { return *prompt_; }
    platform::HttpClient& http() { return *http_; }
    SecureCredentialManager& credentials() { return *credentials_; }
    BrokerFactory& brokers() { return *brokers_; }
    TradingTandrelServices& services() { return services_; }

private:
    // A line to the user, through the prompt.
    void print(std::string_view line = "");

    void migrate_earlier_layout();
    // Reads, upgrades and applies the file (steps 4 to 8); throws when it cannot be loaded.
    void load_existing_config();
    void apply_loaded_config();
    // The token held by the credential store (token_recovery.cpp): a store that exists but
    // cannot be read is remembered, so that no new token is made without the user's word.
    void read_held_token();
    void recover_unreadable_token(const CredentialRead& read);
    void print_unreadable_store_help(const CredentialRead& read);
    bool make_new_token();
    void store_token_or_stop();
    void tell_token_kept_in_config_file(const std::filesystem::path& path);
    bool write_config();
    void keep_unreadable_config_aside();

    void show_start_menu();

    TradingTandrelServices services_;
    platform::Console* console_;
    std::unique_ptr<platform::Prompt> owned_prompt_;
    platform::Prompt* prompt_;
    std::unique_ptr<platform::HttpClient> owned_http_;
    // The start's update check keeps its connections apart from the session's (see
    // initialize_components).
    std::unique_ptr<platform::HttpClient> update_http_;
    platform::HttpClient* http_;
    SecureCredentialManager* credentials_;
    BrokerFactory* brokers_;
    std::unique_ptr<DisclaimerRecord> disclaimer_;
    std::shared_ptr<spdlog::logger> log_;
    // An earlier version's token found in the configuration file that could not be moved to
    // the credential store: it stays in the file until a later start can move it.
    std::optional<std::string> unmoved_file_token_;
    // Set when the start found a credential store that exists but could not be read.
    std::optional<CredentialRead> unreadable_token_store_;
};

}  // namespace tandrel::app
