#pragma once
// The application object as the Shell and the server session see it: the configuration side
// (tokens, server address, broker, credential store, configuration file) stays in
// TradingTandrel; these views forward to it.
#include <optional>
#include <string>

#include "app/order_journal.h"
#include "app/server_session.h"
#include "app/shell.h"
#include "app/trading_tandrel.h"

namespace tandrel::app {

class TradingTandrelShellView final : public ShellView {
public:
    explicit TradingTandrelShellView(TradingTandrel& app) : app_(app) {}

    std::string master_token() const override { return app_.token; }
    std::string server_url() const override { return app_.server_url; }
    std::string broker_name() const override { return app_.broker_name; }
    model::BrokerAdapter* broker() const override { return app_.broker.get(); }
    std::string broker_account_id() const override { return app_.broker_account_id.value_or(""); }
    void set_broker_account_id(const std::string& id) override;
    std::optional<std::string> read_broker_account_id() override { return app_.get_broker_account_id(); }
    std::optional<std::string> telegram_chat_id() const override;

    std::string connection_token() const override { return app_.connection_token; }
    void set_connection_token(const std::string& token) override { app_.connection_token = token; }
    bool is_paper_trading() const override { return app_.is_paper_trading.load(); }
    void set_paper_trading(bool paper) override { app_.is_paper_trading.store(paper); }
    bool is_running() const override { return app_.running.load(); }
    void set_running(bool running) override { app_.running.store(running); }
    double current_balance() const override { return app_.current_balance.load(); }
    void set_current_balance(double balance) override { app_.current_balance.store(balance); }

    bool save_credential(const std::string& key, const std::string& value) override;
    void record_broker_connection(const std::string& broker,
                                  const nlohmann::ordered_json& entry) override;
    void sync_pending_disclaimer() override { app_.sync_pending_disclaimer(); }
    bool check_for_updates() override { return app_.check_for_updates(); }
    void initialize_risk_day(double balance) override { app_.risk_protection->initialize_day(balance); }
    void forward_risk_events(RiskEventSink sink) override;
    void check_fractional_mode_notices() override;
    int risk_selector_level() const override { return app_.risk_selector_level; }
    safety::RiskProtectionManager* risk_protection() override { return app_.risk_protection.get(); }
    std::shared_ptr<journal::InstructionJournal> order_journal() override { return open_order_journal("tandrel"); }

private:
    TradingTandrel& app_;
};

// For the server session used while the application object is being constructed (wizard and
// start menu registration calls), before the Shell exists.
class TradingTandrelSessionView final : public SessionView {
public:
    explicit TradingTandrelSessionView(TradingTandrel& app) : host_(app) {}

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

private:
    TradingTandrelShellView host_;
};

// Registration calls served by a ServerSession over the application object.
RegistrationCalls server_session_registration_calls();

}  // namespace tandrel::app
