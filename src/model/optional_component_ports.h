#pragma once
// The optional components' ports (signal poller, market-close monitor, broker window
// activation, orphan monitor, risk selector): what the shell calls and what the module that
// provides a component implements. The US market calendar's port: model/market_calendar_port.h.
// The shell's slots for them: app/shell_components.h.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/broker_adapter.h"
#include "model/orphan_handback.h"
#include "platform/http_client.h"

namespace tandrel::model {

// --- signal poller ---------------------------------------------------------------------------
class SignalPollerPort {
public:
    virtual ~SignalPollerPort() = default;
    // Threaded mode: runs the poll loop on its own thread and returns at once.
    virtual void start() = 0;
    // Main-thread mode: returns when the poller is stopped or interrupt is requested (Ctrl+C;
    // the poller absorbs the interruption).
    virtual void run_sync(std::stop_token interrupt) = 0;
    virtual void stop() = 0;
    virtual bool is_running() const = 0;
    virtual int polling_interval() const = 0;  // seconds
    // The statistics record; safe to call while the poller runs on another thread.
    virtual nlohmann::ordered_json get_statistics() const = 0;
    // Sends the balance now.
    virtual void update_balance() = 0;
    // The orphan monitor the intake hands a signal's symbol back from; set before start or
    // run_sync. A poller without orphan support ignores it.
    virtual void set_orphan_handback(std::shared_ptr<OrphanHandback> orphans) { (void)orphans; }
};
// The HTTP client outlives the poller (the shell owns both).
using SignalPollerFactory = std::function<std::unique_ptr<SignalPollerPort>(
    const std::string& server_url, const std::string& token, BrokerAdapter& broker,
    platform::HttpClient& http)>;

// --- market-close monitor --------------------------------------------------------------------
// One liquidation wave as the monitor reports it.
struct LiquidationSummary {
    int positions_closed = 0;
    int orders_cancelled = 0;
    std::vector<std::string> errors;
};

struct MarketCloseCallbacks {
    std::function<void(const std::string& phase)> on_liquidation_start;  // "first", "second"
    std::function<void(const LiquidationSummary& result)> on_liquidation_complete;
    // Returns extra text for the monitor's log line, or nothing.
    std::function<std::optional<std::string>(const std::string& date)> on_new_trading_day;
    std::function<void()> on_market_closed;
};

class MarketClosePort {
public:
    virtual ~MarketClosePort() = default;
    virtual void start() = 0;  // starts the monitor thread and returns
    virtual void stop() = 0;
};
using MarketCloseFactory = std::function<std::unique_ptr<MarketClosePort>(
    BrokerAdapter& broker, MarketCloseCallbacks callbacks)>;

// --- orphan monitor --------------------------------------------------------------------------
struct OrphanSummary {
    std::string symbol;
    std::string direction;  // "LONG" / "SHORT"
    double quantity = 0.0;
    double entry_price = 0.0;
};

class OrphanMonitorPort {
public:
    virtual ~OrphanMonitorPort() = default;
    // Symbols of signal orders not settled or not reported yet (the copy engine settles them after
    // a restart): their positions are the signals', not orphans. Given before detection.
    virtual void set_unsettled_signal_symbols(std::set<std::string> symbols) { (void)symbols; }
    virtual std::vector<OrphanSummary> detect_orphans_on_startup() = 0;
    virtual void start() = 0;  // starts the monitor thread
    virtual void stop() = 0;
    // What the signal paths ask of the monitor; null when it offers nothing.
    virtual std::shared_ptr<OrphanHandback> handback() { return nullptr; }
};
using OrphanMonitorFactory = std::function<std::unique_ptr<OrphanMonitorPort>(
    BrokerAdapter& broker, const std::string& server_url, const std::string& master_token)>;

// --- risk selector ---------------------------------------------------------------------------
class RiskSelectorPort {
public:
    virtual ~RiskSelectorPort() = default;
    // The process-wide instance: built over the adapter, the server and the token, at a level.
    virtual void initialize(BrokerAdapter& broker, const std::string& server_url,
                            const std::string& token, int level) = 0;
    virtual void shutdown() = 0;
};

// --- window activation -----------------------------------------------------------------------
using WindowActivation = std::function<void(const std::string& window_type)>;

}  // namespace tandrel::model
