#pragma once
// Test adapters (single, Interactive Brokers-like, multi-broker), a recording application
// host, a log capture, a console on a pipe and an HTTP client that shortens time-outs, for
// the shell's tests.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "app/shell.h"
#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "server/server_endpoints.h"
#include "platform/console.h"
#include "platform/http_client.h"
#include "platform/json_read.h"
#include "platform/log.h"

namespace tandrel::app::testing {

inline model::Position position(std::string symbol, double qty, double entry, double current,
                                double pnl, std::string broker = "") {
    model::Position p;
    p.symbol = std::move(symbol);
    p.quantity = qty;
    p.entry_price = entry;
    p.current_price = current;
    p.unrealized_pnl = pnl;
    p.broker = std::move(broker);
    return p;
}

inline model::AccountInfo account(double balance, double buying_power) {
    model::AccountInfo info;
    info.balance = balance;
    info.equity = balance;
    info.buying_power = buying_power;
    return info;
}

// A single adapter whose answers the test sets; safe to read from the heartbeat thread.
class TestBrokerAdapter : public model::BrokerAdapter {
public:
    explicit TestBrokerAdapter(std::string type_name = "TestAdapter")
        : BrokerAdapter(std::move(type_name), nlohmann::json::object()) {}

    bool connect() override {
        connects.fetch_add(1);
        if (connect_throws) throw model::BrokerConnectionError("gateway not reachable");
        if (!connect_result) return false;
        set_trading_mode(mode_on_connect);
        set_connected(true);
        return true;
    }
    bool disconnect() override {
        disconnects.fetch_add(1);
        set_connected(false);
        return true;
    }
    model::TradeExecution execute_trade(const model::TradeSignal&) override { return {}; }
    std::optional<std::vector<model::Position>> get_positions() override {
        std::lock_guard lock(mutex_);
        if (positions_throw_) throw std::runtime_error("positions read failed");
        return positions_;
    }
    std::optional<model::AccountInfo> get_account_info() override {
        std::lock_guard lock(mutex_);
        return account_;
    }
    model::TradeExecution close_position(const std::string&,
                                         std::optional<double> = std::nullopt) override {
        return {};
    }
    bool cancel_order(const std::string&) override { return false; }
    model::OrderStatus get_order_status(const std::string&) override { return model::OrderStatus::PENDING; }

    void set_positions(std::optional<std::vector<model::Position>> p) {
        std::lock_guard lock(mutex_);
        positions_ = std::move(p);
    }
    void set_account(std::optional<model::AccountInfo> a) {
        std::lock_guard lock(mutex_);
        account_ = a;
    }
    void set_positions_throw(bool on) {
        std::lock_guard lock(mutex_);
        positions_throw_ = on;
    }

    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    bool connect_result = true;
    bool connect_throws = false;
    model::TradingMode mode_on_connect = model::TradingMode::PAPER;

private:
    std::mutex mutex_;
    std::optional<std::vector<model::Position>> positions_ = std::vector<model::Position>{};
    std::optional<model::AccountInfo> account_ = account(10000.0, 40000.0);
    bool positions_throw_ = false;
};

// Marks itself as the Interactive Brokers adapter (the one kind, with MT5, the single-adapter
// start-up position sync applies to).
class TestIbkrAdapter : public TestBrokerAdapter,
                        public model::IbkrSession {
public:
    TestIbkrAdapter() : TestBrokerAdapter("IBKRAdapter") {}
    std::string account_id() const override {
        std::lock_guard lock(id_mutex_);
        return account_id_;
    }
    void set_account_id(std::string id) {
        std::lock_guard lock(id_mutex_);
        account_id_ = std::move(id);
    }


private:
    mutable std::mutex id_mutex_;
    std::string account_id_;
};

// A multi-broker manager over two scripted brokers ("ibkr", "mt5").
class TestMultiAdapter : public TestBrokerAdapter,
                         public model::MultiBroker,
                         public model::AccountInfoByBroker,
                         public model::PositionsByBroker,
                         public model::BrokerTradingModes,
                         public model::DailyRealizedPnl {
public:
    TestMultiAdapter() : TestBrokerAdapter("MultiBrokerManager") {
        ibkr_ = std::make_shared<TestIbkrAdapter>();
        ibkr_->set_account_id("DU777");
        mt5_ = std::make_shared<TestBrokerAdapter>("MT5Adapter");
    }
    model::BrokerTable brokers() const override { return {{"ibkr", ibkr_}, {"mt5", mt5_}}; }
    std::vector<std::string> get_connected_brokers() override { return {"ibkr", "mt5"}; }
    bool last_positions_error() const override { return false; }
    model::AccountsByBroker get_account_info_by_broker() override {
        std::lock_guard lock(m_);
        return accounts;
    }
    model::PositionsOfBrokers get_positions_by_broker(const model::LocalPositions& = {}) override {
        std::lock_guard lock(m_);
        return positions_by_broker;
    }
    model::TradingModesByBroker get_broker_trading_modes() override {
        std::lock_guard lock(m_);
        return modes;
    }
    model::DailyPnl get_daily_realized_pnl() override {
        model::PnlByBroker pnl;
        pnl.brokers = {{"ibkr", 12.5}, {"mt5", -2.5}};
        pnl.total = 10.0;
        return pnl;
    }

    std::mutex m_;
    model::AccountsByBroker accounts = {{"ibkr", account(6000.0, 24000.0)},
                                        {"mt5", account(4000.0, 4000.0)}};
    model::PositionsOfBrokers positions_by_broker;
    model::TradingModesByBroker modes = {{"ibkr", model::TradingMode::PAPER},
                                         {"mt5", model::TradingMode::LIVE}};

private:
    std::shared_ptr<TestIbkrAdapter> ibkr_;
    std::shared_ptr<TestBrokerAdapter> mt5_;
};

// The application object's side, recorded.
class TestAppHost : public ShellView {
public:
    std::string master_token() const override { return token; }
    std::string server_url() const override { return url; }
    std::string broker_name() const override { return name; }
    model::BrokerAdapter* broker() const override { return adapter; }
    std::string broker_account_id() const override {
        std::lock_guard lock(m_);
        return account_id;
    }
    void set_broker_account_id(const std::string& id) override {
        std::lock_guard lock(m_);
        account_id = id;
    }
    std::optional<std::string> read_broker_account_id() override {
        if (auto* ib = model::capability<model::IbkrSession>(adapter); ib && !ib->account_id().empty()) {
            return ib->account_id();
        }
        return std::nullopt;
    }
    std::optional<std::string> telegram_chat_id() const override { return chat_id; }

    std::string connection_token() const override {
        std::lock_guard lock(m_);
        return connection;
    }
    void set_connection_token(const std::string& t) override {
        std::lock_guard lock(m_);
        connection = t;
    }
    bool is_paper_trading() const override { return paper.load(); }
    void set_paper_trading(bool p) override { paper.store(p); }
    bool is_running() const override { return running.load(); }
    void set_running(bool r) override { running.store(r); }
    double current_balance() const override {
        std::lock_guard lock(m_);
        return balance;
    }
    void set_current_balance(double b) override {
        std::lock_guard lock(m_);
        balance = b;
    }

    bool save_credential(const std::string& key, const std::string& value) override {
        std::lock_guard lock(m_);
        credentials.emplace_back(key, value);
        return true;
    }
    void record_broker_connection(const std::string& broker, const nlohmann::ordered_json& entry) override {
        std::lock_guard lock(m_);
        connections.emplace_back(broker, entry);
    }
    void sync_pending_disclaimer() override { disclaimer_syncs.fetch_add(1); }
    void initialize_risk_day(double b) override { risk_day_balance = b; }
    int risk_selector_level() const override { return rs_level; }
    safety::RiskProtectionManager* risk_protection() override { return risk; }

    std::string token = "11111111-2222-4333-8444-555555555555";
    std::string url;
    std::string name = "ibkr";
    model::BrokerAdapter* adapter = nullptr;
    std::string account_id;
    std::optional<std::string> chat_id;
    std::string connection;
    std::atomic<bool> paper{false};
    std::atomic<bool> running{true};
    double balance = 0.0;
    int rs_level = 0;
    safety::RiskProtectionManager* risk = nullptr;  // null: no legacy path

    mutable std::mutex m_;
    std::vector<std::pair<std::string, std::string>> credentials;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> connections;
    std::atomic<int> disclaimer_syncs{0};
    std::optional<double> risk_day_balance;
};

// Every log line of every logger (at every level) while it lives, as "level - message".
class LogCapture {
public:
    LogCapture() {
        previous_ = platform::log_sinks();
        sink_ = std::make_shared<Sink>();
        sink_->set_pattern("%l - %v");
        platform::set_log_sinks({sink_});
    }
    ~LogCapture() { platform::set_log_sinks(previous_); }
    std::string text() { return sink_->text(); }
    bool contains(const std::string& fragment) { return text().find(fragment) != std::string::npos; }
    std::size_t position(const std::string& fragment) { return text().find(fragment); }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t buf;
            formatter_->format(msg, buf);
            text_.append(buf.data(), buf.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };
    std::shared_ptr<Sink> sink_;
    std::vector<spdlog::sink_ptr> previous_;
};

// The real HTTP client with every time-out capped, so a delayed answer times out in a fraction
// of a second instead of 5 to 15 seconds. Records the time-out each call asked for.
class ShortTimeoutHttp : public platform::HttpClient {
public:
    explicit ShortTimeoutHttp(std::chrono::milliseconds cap) : cap_(cap), real_(platform::make_http_client()) {}
    platform::HttpResponse get(const std::string& url, const platform::HttpRequest& request) override {
        remember(request);
        return real_->get(url, capped(request));
    }
    platform::HttpResponse post_json(const std::string& url, const nlohmann::ordered_json& body,
                                     const platform::HttpRequest& request) override {
        remember(request);
        return real_->post_json(url, body, capped(request));
    }
    std::vector<std::chrono::milliseconds> asked_timeouts() {
        std::lock_guard lock(m_);
        return asked_;
    }

private:
    void remember(const platform::HttpRequest& r) {
        std::lock_guard lock(m_);
        asked_.push_back(r.timeout);
    }
    platform::HttpRequest capped(platform::HttpRequest r) const {
        if (r.timeout > cap_) r.timeout = cap_;
        return r;
    }
    std::chrono::milliseconds cap_;
    std::unique_ptr<platform::HttpClient> real_;
    std::mutex m_;
    std::vector<std::chrono::milliseconds> asked_;
};

// A console reading from a pipe, writing to a temporary file the test reads back.
class TestConsole {
public:
    TestConsole() {
        if (pipe(input_) != 0) throw std::runtime_error("pipe failed");
        out_ = std::tmpfile();
        console_ = std::make_unique<platform::Console>(input_[0], out_);
    }
    ~TestConsole() {
        console_.reset();
        close(input_[0]);
        close(input_[1]);
        std::fclose(out_);
    }
    platform::Console& console() { return *console_; }
    std::string output() {
        std::lock_guard lock(m_);
        std::fflush(out_);
        std::string text;
        std::rewind(out_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) text.append(buf, n);
        std::fseek(out_, 0, SEEK_END);
        return text;
    }

private:
    std::mutex m_;
    int input_[2] = {-1, -1};
    std::FILE* out_ = nullptr;
    std::unique_ptr<platform::Console> console_;
};

}  // namespace tandrel::app::testing
