#pragma once
// No position stays open overnight: the manager watches the New York clock on a thread of its
// own ("MarketCloseMonitor") and liquidates the whole account in two waves before the close,
// 2.5 minutes before (15:57:30 ET on a 16:00 close) and 30 seconds before (15:59:30 ET), the
// second catching whatever the first could not close. It also tells the shell when a New York
// date begins and, two minutes after the close, that the trading day is over.
//
// The close of each date comes from a TradingSchedule: by default the exchange calendar's, so
// nothing fires on weekends and holidays and an early-close day's waves run at 12:57:30 and
// 12:59:30 ET. The thread sleeps on the injectable clock until its next event (never longer
// than CHECK_INTERVAL, so a suspended machine or a changed clock is noticed) and stops with its
// stop token.
//
// Thread safety: start, stop, force_liquidation and the queries may be called from any thread.
// The day flags are written by the monitor thread only. Callbacks run on the monitor thread
// with no lock held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "safety/account_liquidator.h"
#include "safety/close_window.h"
#include "safety/trading_schedule.h"

namespace tandrel::safety {

// Every callback is optional. Each runs on the monitor thread; a throwing callback is logged
// and never stops the monitor.
struct MarketCloseCallbacks {
    std::function<void(const std::string& phase)> on_liquidation_start;  // "first" or "second"
    std::function<void(const LiquidationResult& result)> on_liquidation_complete;
    std::function<void(const std::string& error)> on_error;
    // The New York date as "YYYY-MM-DD"; an answer is added to the monitor's log line.
    std::function<std::optional<std::string>(const std::string& date)> on_new_trading_day;
    std::function<void()> on_market_closed;
};

struct MarketCloseStatus {
    bool is_running = false;
    CloseWindowStatus market_status = CloseWindowStatus::CLOSED;
    std::string market_time;            // "HH:MM:SS" New York time
    double time_to_close_minutes = 0.0;  // to today's close, never below 0, one decimal
    bool first_liquidation_done = false;
    bool second_liquidation_done = false;
    int total_liquidations = 0;
    bool has_multi_client = false;
    std::optional<LiquidationResult> last_result;

    // {is_running, market_status, market_time, time_to_close_minutes, first_liquidation_done,
    //  second_liquidation_done, total_liquidations, has_multi_client, last_result}
    nlohmann::ordered_json to_json() const;
};

class MarketCloseManager {
public:
    using MarketStatus = CloseWindowStatus;
    static constexpr std::chrono::seconds CHECK_INTERVAL{10};
    static constexpr std::chrono::seconds STOP_WAIT{5};

    // schedule: null takes the exchange calendar's (shared_market_calendar()).
    MarketCloseManager(model::BrokerAdapter& adapter, MarketCloseCallbacks callbacks = {},
                       std::shared_ptr<const TradingSchedule> schedule = nullptr);
    ~MarketCloseManager();
    MarketCloseManager(const MarketCloseManager&) = delete;
    MarketCloseManager& operator=(const MarketCloseManager&) = delete;

    void start();
    // Ends the monitor within one wait (a liquidation in progress completes first); waits at most
    // STOP_WAIT for it. A thread still busy then is joined at destruction.
    void stop();

    // A liquidation with phase "manual" on the caller's thread; no callback, no day flag.
    LiquidationResult force_liquidation();

    MarketCloseStatus get_status() const;
    bool is_running() const { return running_.load(); }
    // OPEN, CLOSING_SOON or CLOSING_IMMINENT now.
    bool is_market_open() const;
    // True from the first wave to the close: the copy engine must not open positions then.
    bool openings_blocked(platform::WallTime now) const;
    bool openings_blocked() const;

private:
    void monitor(std::stop_token stop);
    void run_cycle();
    void start_new_day(std::chrono::year_month_day date);
    void run_wave(const std::string& phase);
    void send_daily_summary();
    // The next moment something may happen: a wave, the summary or the next New York midnight.
    platform::WallTime next_event_after(platform::WallTime now) const;
    void report_error(const std::string& text) const;

    model::BrokerAdapter& adapter_;
    MarketCloseCallbacks callbacks_;
    std::shared_ptr<const TradingSchedule> schedule_;
    std::shared_ptr<spdlog::logger> log_;
    AccountLiquidator liquidator_;

    std::atomic<bool> running_{false};
    std::atomic<bool> first_done_{false};
    std::atomic<bool> second_done_{false};
    std::atomic<bool> summary_done_{false};
    std::optional<std::chrono::year_month_day> last_liquidation_date_;  // monitor thread only

    std::mutex finished_mutex_;
    std::condition_variable_any finished_cv_;
    bool finished_ = true;
    std::jthread thread_;
};

}  // namespace tandrel::safety
