#pragma once
// The engine's conversation with the signal server about signals: the fetch of the pending
// signals and of the recovery data, the mark of a processed signal, the execution report after
// every executed signal, and the notices the server relays to the user's chat. Every call goes
// through the server client (no bearer header on the poller's calls); none of them ever fails its
// caller.
//
// Owns nothing but the notice token; reads the PositionBook (owned by SignalPoller) for the close
// notices and forgets the risk distance of a position once it is closed.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "model/order_result.h"
#include "signals/execution_result.h"
#include "signals/pending_signal.h"
#include "server/server_client.h"
#include "signals/position_book.h"

namespace tandrel::signals {

class PollerReporting {
public:
    PollerReporting(model::BrokerAdapter& broker, server::ServerClient& server, PositionBook& book, std::string token,
                    std::string notice_token);

    // The pending signals as a JSON array; logs and gives an empty array on any failure.
    nlohmann::json fetch_pending_signals();
    // The recovery data; none (logged) when the server cannot give it.
    std::optional<server::RecoveryData> fetch_recovery_data();
    void mark_processed(long long signal_id);
    // True when the server took the report.
    bool report_execution(long long signal_id, const SignalExecutionResult& result);

    // The notice of a successful execution, chosen by the signal's close reason, else its raw
    // action and the tally before the execution (pre_execution_qty).
    void notify_success(const PendingSignal& signal, const SignalExecutionResult& result, double pre_execution_qty);
    void notify_market_lateral(const PendingSignal& signal);
    // Only when some broker vetoed the order's price.
    void notify_broker_vetoed(const std::string& symbol, const model::OrderResult& result);

private:
    struct EntryLookup {
        std::optional<double> entry_price;
        std::string direction = "LONG";
    };
    EntryLookup position_entry_price(const std::string& symbol);
    void notify_close_reason(const std::string& symbol, const SignalExecutionResult& result,
                             const std::string& close_reason);
    void notify_long_opened(const std::string& symbol, const SignalExecutionResult& result);
    void notify_short_opened(const std::string& symbol, const SignalExecutionResult& result,
                             double pre_execution_qty);
    void notify_short_closed(const std::string& symbol, const SignalExecutionResult& result,
                             double pre_execution_qty);
    server::Reply post_notice(const std::string& message, const std::string& kind,
                                       bool suppress_if_recent, int suppress_minutes = 0);

    model::BrokerAdapter& broker_;
    server::ServerClient& server_;
    PositionBook& book_;
    const std::string token_;
    const std::string notice_token_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::signals
