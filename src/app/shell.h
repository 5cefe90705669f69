#pragma once
// The spine of the client after the application object is built: update check, registration,
// broker connection, start-up balance report and position sync, the main loop, the four
// market-close callbacks and the orderly shutdown. The shell owns the server session and the
// optional components it starts; the state (tokens, server address, broker, paper flag,
// running flag, balance) stays with the application object, reached through ShellView.
//
// Threads: everything here runs on the main thread except the market-close callbacks (the
// monitor's thread) and what the server session's heartbeat does. running() may be read from
// any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "app/shell_components.h"
#include "app/server_session.h"
#include "journal/instruction_journal.h"
#include "model/broker_adapter.h"
#include "platform/console.h"
#include "platform/http_client.h"
#include "safety/risk_protection.h"

namespace tandrel::app {

// What the shell needs of the application object.
class ShellView {
public:
    virtual ~ShellView() = default;

    virtual std::string master_token() const = 0;
    virtual std::string server_url() const = 0;
    virtual std::string broker_name() const = 0;  // configured broker name, may be empty
    virtual model::BrokerAdapter* broker() const = 0;
    // The broker account id field (empty while unknown) and the rule that reads it from the
    // adapter (get_broker_account_id).
    virtual std::string broker_account_id() const = 0;
    virtual void set_broker_account_id(const std::string& id) = 0;
    virtual std::optional<std::string> read_broker_account_id() = 0;
    virtual std::optional<std::string> telegram_chat_id() const = 0;

    // Run-time state of the application object, written by the shell and the session.
    virtual std::string connection_token() const = 0;
    virtual void set_connection_token(const std::string& token) = 0;
    virtual bool is_paper_trading() const = 0;
    virtual void set_paper_trading(bool paper) = 0;
    virtual bool is_running() const = 0;  // read from several threads
    virtual void set_running(bool running) = 0;
    virtual double current_balance() const = 0;
    virtual void set_current_balance(double balance) = 0;

    virtual bool save_credential(const std::string& key, const std::string& value) = 0;
    // broker_connections[broker] = entry, then save_config.
    virtual void record_broker_connection(const std::string& broker,
                                          const nlohmann::ordered_json& entry) = 0;

    // Operations of other parts of the application object, called at their points. The
    // defaults stand for parts this build does not have yet.
    virtual void sync_pending_disclaimer() {}
    // The self-update check; ends the process itself when an update is applied.
    virtual bool check_for_updates() { return false; }
    virtual void initialize_risk_day(double balance) {}
    // Where the risk guards' events go (event type, details); null stops forwarding them. The
    // shell forwards them to the server session while it lives.
    using RiskEventSink = std::function<void(const std::string& event_type, const nlohmann::ordered_json& details)>;
    virtual void forward_risk_events(RiskEventSink sink) {}
    virtual void check_fractional_mode_notices() {}
    // The risk selector's level from the configuration (0 = off).
    virtual int risk_selector_level() const { return 0; }
    // The account's risk guards, which the legacy single-signal path consults; null: none (the
    // shell then does not trade without the poller and says so).
    virtual safety::RiskProtectionManager* risk_protection() { return nullptr; }
    // The journal of instructions for the legacy path's orders; null: one that keeps nothing.
    virtual std::shared_ptr<journal::InstructionJournal> order_journal() { return nullptr; }
};

class Shell final : private SessionView {
public:
    Shell(ShellView& host, ShellComponents components, platform::HttpClient& http,
          platform::Console& console);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    ServerSession& session() { return *session_; }
    platform::HttpClient& http() { return http_; }

    // Start-up after the construction: update check, registration, connection, the start-up
    // reports and the main loop, with Ctrl+C and fatal errors handled as at start. Returns when
    // the client has stopped (or did not start).
    void run();

    bool connect_to_broker();
    // The start-up balance report (multi-broker only) and the start-up position sync.
    void report_initial_balances();
    void sync_initial_positions();
    void main_loop();
    void shutdown();

    // Market-close callbacks (run on the market-close monitor's thread).
    void on_liquidation_start(const std::string& phase);
    void on_liquidation_complete(const model::LiquidationSummary& result);
    std::optional<std::string> on_new_trading_day(const std::string& date);
    void on_market_closed();

    // The application object's control surface.
    bool pause_signals();
    bool resume_signals();
    std::optional<nlohmann::ordered_json> get_signal_statistics() const;
    bool force_balance_update();

    bool running() const { return host_.is_running(); }
    bool has_signal_poller() const { return poller_ != nullptr; }
    bool has_orphan_monitor() const { return orphan_ != nullptr; }
    bool has_market_close_monitor() const { return market_close_ != nullptr; }
    const ShellComponents& components() const { return components_; }

    // The first n characters of a token, for log lines that show only its start.
    static std::string token_prefix(const std::string& token, std::size_t n);

private:
    void start_new_risk_day(const std::string& date);

    // Ctrl+C seen at a check point of the start-up; not a std::exception, so the handlers of
    // ordinary failures let it through.
    struct Interrupted {};

    // SessionView
    std::string master_token() const override { return host_.master_token(); }
    std::string server_url() const override { return host_.server_url(); }
    std::string broker_name() const override { return host_.broker_name(); }
    std::string broker_account_id() const override { return host_.broker_account_id(); }
    bool is_paper_trading() const override { return host_.is_paper_trading(); }
    bool is_running() const override { return host_.is_running(); }
    model::BrokerAdapter* broker() const override { return host_.broker(); }
    std::optional<std::string> telegram_chat_id() const override { return host_.telegram_chat_id(); }
    void set_connection_token(const std::string& token) override { host_.set_connection_token(token); }
    bool save_credential(const std::string& key, const std::string& value) override {
        return host_.save_credential(key, value);
    }
    void record_broker_connection(const std::string& broker,
                                  const nlohmann::ordered_json& entry) override {
        host_.record_broker_connection(broker, entry);
    }
    void sync_pending_disclaimer() override { host_.sync_pending_disclaimer(); }

    void print(const std::string& line) const;
    void throw_if_interrupted() const;
    void start_market_close_manager();
    void start_orphan_monitoring();
    void wait_loop();
    void wait_without_poller();
    // The legacy single-signal path on the main thread until Ctrl+C or shutdown; false when it
    // cannot run (no adapter, no risk guards).
    bool run_legacy_signal_loop();
    void fallback_to_legacy_loop();
    bool single_ibkr_adapter() const;
    void graceful_shutdown_after_run();

    ShellView& host_;
    ShellComponents components_;
    platform::HttpClient& http_;
    platform::Console& console_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<ServerSession> session_;

    bool shut_down_ = false;
    // The New York date of the session start sent at connect: the market-close monitor's first
    // new trading day is that same date, whose session has started already.
    std::string session_started_on_;

    std::unique_ptr<model::SignalPollerPort> poller_;
    std::unique_ptr<model::OrphanMonitorPort> orphan_;
    std::unique_ptr<model::MarketClosePort> market_close_;
};

}  // namespace tandrel::app
