#pragma once
// The legacy single-signal path: the main loop's fall-back when the signal poller is absent or
// cannot be built or started. Every 5 seconds it asks the server for the latest signal
// (SignalProcessor), applies the account's risk protection to buys, executes it with the shell's
// simple order logic (market or limit orders of the signal's quantity, no sizing), reports the
// result (WebhookReporter) and marks the signal processed.
//
// Its orders take the copy engine's order path (signals::OrderRoute): journalled before and after,
// sent with the broker-side reference "tdl-<signal id>-<attempt>", typed outcome. A signal the
// journal shows executed, or with an order of unknown outcome, is never sent again.
//
// Main thread only; the adapter is shared with the other threads and guards itself.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "app/legacy_signal_processor.h"
#include "app/webhook_reporter.h"
#include "journal/instruction_journal.h"
#include "model/broker_adapter.h"
#include "platform/http_client.h"
#include "safety/risk_protection.h"
#include "server/server_client.h"
#include "signals/order_route.h"

namespace tandrel::app {

inline constexpr std::chrono::seconds kLegacyPollInterval{5};

struct LegacyPathOptions {
    // The journal of instructions (the data folder's). Null: one that keeps nothing.
    std::shared_ptr<journal::InstructionJournal> journal;
    // The orphan monitor's calls; all three unset: there is no orphan monitor.
    std::function<bool(const std::string& symbol)> is_orphan;
    std::function<bool(const std::string& symbol, long long signal_id)> transfer_to_server;
    std::function<void()> update_server_contact;
    // Shows the broker's first rejection to the user (a topmost message box); unset: logged only.
    std::function<void(const std::string& reason)> show_broker_rejection;
    // Receives the balance read after each executed signal (the application's current balance).
    std::function<void(double balance)> on_balance;
};

class LegacySignalPath {
public:
    // The adapter, the HTTP client and the risk manager must outlive the path.
    LegacySignalPath(model::BrokerAdapter& broker, platform::HttpClient& http, std::string server_url,
                     std::string master_token, safety::RiskProtectionManager& risk, LegacyPathOptions options = {});

    // The loop: while running() answers true and until interrupt (Ctrl+C) is requested.
    void signal_polling_loop(const std::function<bool()>& running, std::stop_token interrupt);
    // One signal: checks, dispatch, report, mark.
    void process_signal(const nlohmann::json& signal);

    SignalProcessor& processor() { return processor_; }

private:
    void refuse(const nlohmann::json& signal, const LegacySignal& s, const std::string& reason);
    std::optional<std::string> risk_refusal(const LegacySignal& s);
    void execute_trade_signal(const nlohmann::json& signal, const LegacySignal& s);
    void update_trailing_stop(const LegacySignal& s);
    void cancel_stop_order(const LegacySignal& s);
    void close_position(const nlohmann::json& signal, const LegacySignal& s);
    void close_all_positions(const LegacySignal& s);
    // Whether the journal already holds an executed order, or one of unknown outcome, of the
    // signal: then nothing is sent for it again.
    bool journal_forbids(long long signal_id);
    void popup_broker_rejection(const std::string& reason);
    void update_risk_balance();
    void mark(const LegacySignal& s);

    model::BrokerAdapter& broker_;
    safety::RiskProtectionManager& risk_;
    LegacyPathOptions options_;
    std::shared_ptr<spdlog::logger> log_;
    server::ServerClient server_;
    SignalProcessor processor_;
    WebhookReporter reporter_;
    std::shared_ptr<journal::InstructionJournal> journal_;
    signals::OrderRoute route_;
    bool rejection_shown_ = false;
};

}  // namespace tandrel::app
