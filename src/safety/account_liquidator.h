#pragma once
// One liquidation of the whole account: the adapter's own emergency liquidation when it offers
// one (model::EmergencyLiquidator: the Interactive Brokers emergency client, every MT5 ticket,
// both brokers of the multi-broker manager), else cancel every order and close every position
// through the broker interface. A disconnected adapter is reconnected once first; the
// liquidation runs whatever the outcome.
//
// Thread safety: liquidate() may run on several threads at once (a wave and a manual
// liquidation); the count and the last result are guarded. No lock is held across an adapter
// call; the adapter guards itself.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "platform/clock.h"

namespace tandrel::safety {

// The market-close manager's record of one liquidation (not the adapters' own result).
struct LiquidationResult {
    bool success = false;
    std::string phase;  // "first", "second" or "manual"
    int positions_closed = 0;
    int orders_cancelled = 0;
    double total_value = 0.0;  // quantity x fill price of the positions closed (simple method only)
    std::vector<std::string> errors;
    platform::WallTime timestamp{};  // when the liquidation started (UTC)
    std::string method = "simple";   // "multi_client" with the adapter's emergency liquidation

    // {phase, success, positions_closed, orders_cancelled, method}
    nlohmann::ordered_json summary_json() const;
};

class AccountLiquidator {
public:
    using ErrorCallback = std::function<void(const std::string&)>;

    AccountLiquidator(model::BrokerAdapter& adapter, ErrorCallback on_error);

    // True when the adapter offers its own emergency liquidation (decided at construction).
    bool has_emergency_liquidation() const { return has_emergency_; }

    // Runs one liquidation. A failure inside is logged, kept in the result's errors and passed to
    // the error callback as "Error en liquidación {phase}: {e}"; such a liquidation is not counted.
    LiquidationResult liquidate(const std::string& phase);

    int total_liquidations() const;
    std::optional<LiquidationResult> last_result() const;

private:
    void reconnect_if_needed(LiquidationResult& result);
    void run_emergency(LiquidationResult& result);
    void run_simple(LiquidationResult& result);
    int cancel_all_orders();
    std::optional<std::vector<model::Position>> read_open_positions();
    struct Closed {
        int positions = 0;
        double value = 0.0;
    };
    Closed close_all_positions();

    model::BrokerAdapter& adapter_;
    ErrorCallback on_error_;
    bool has_emergency_ = false;
    std::shared_ptr<spdlog::logger> log_;

    mutable std::mutex ledger_mutex_;
    int total_liquidations_ = 0;
    std::optional<LiquidationResult> last_result_;
};

}  // namespace tandrel::safety
