#pragma once
// SignalProcessor of the legacy single-signal path: fetches the server's latest signal (GET
// /api/get_latest_signal with the master token), keeps the ids already handled and the last one
// seen, validates a signal and checks that the account can carry it out. Main thread only.
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "server/server_client.h"

namespace tandrel::app {

inline constexpr std::size_t kLegacyProcessedIdsKept = 1000;  // above this ...
inline constexpr std::size_t kLegacyProcessedIdsDropped = 100;  // ... the smallest are dropped

struct SignalCheck {
    bool ok = true;
    std::string message;  // why not, when not ok
};

class SignalProcessor {
public:
    // broker may be null (no adapter): the account checks then see no money and no positions.
    SignalProcessor(server::ServerClient& server, std::string master_token, model::BrokerAdapter* broker);

    // The latest signal when it is new: not handled in this process and not the last one seen.
    std::optional<nlohmann::json> fetch_latest_signal();
    // POST /api/mark_signal_processed; the id joins the handled ones whatever the answer.
    bool mark_signal_as_processed(long long signal_id);
    SignalCheck validate_signal(const nlohmann::json& signal) const;
    SignalCheck can_execute_signal(const nlohmann::json& signal) const;

    bool trading_paused() const { return trading_paused_; }
    std::size_t processed_count() const { return processed_.size(); }
    bool was_processed(long long signal_id) const { return processed_.count(signal_id) != 0; }

private:
    server::ServerClient& server_;
    const std::string master_token_;
    model::BrokerAdapter* broker_;
    std::shared_ptr<spdlog::logger> log_;
    std::optional<long long> last_signal_id_;
    std::set<long long> processed_;
    bool trading_paused_ = false;
};

// The fields of a legacy signal, read leniently (a missing key, a null or a wrong type gives the
// default).
struct LegacySignal {
    std::optional<long long> id;
    std::string action_type;
    std::string symbol;
    std::optional<double> quantity;  // a finite number, else none
    std::optional<double> price;     // non-zero, else none (a market order)
    std::optional<double> stop_loss;
    std::optional<double> take_profit;
    double trail_amount = 2.5;
    std::string tif = "DAY";
    std::string order_id;
};
LegacySignal read_legacy_signal(const nlohmann::json& signal);

}  // namespace tandrel::app
