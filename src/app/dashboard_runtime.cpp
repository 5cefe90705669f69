#include "app/dashboard_runtime.h"

#include <cstdlib>

#include "app/console_text.h"
#include "app/log_config.h"
#include "app/shell.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"
#include "brokers/ibkr/ibkr_adapter.h"
#include "dashboard/access_key.h"
#include "journal/instruction_journal.h"
#include "model/capabilities.h"
#include "model/trading_types.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/time_zones.h"
#include "safety/close_window.h"
#include "safety/market_calendar.h"
#include "safety/trading_schedule.h"

namespace tandrel::app {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds kFeedInterval{1};
// The adapter's own reads go to the broker (a dedicated TWS client, the MT5 bridge) and are
// logged there: seldom, and only while a page is open. The heartbeat's and the syncs' positions
// fill the gaps.
constexpr std::chrono::seconds kBrokerReadInterval{10};
constexpr std::size_t kLogLines = 60;

std::optional<int> port_of(const json& value) {
    if (value.is_number_integer()) {
        const long long n = value.get<long long>();
        if (n >= 0 && n <= 65535) return static_cast<int>(n);
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos) {
            const int n = std::stoi(text);
            if (n <= 65535) return n;
        }
    }
    return std::nullopt;
}

json position_entry(const model::Position& p, const std::string& broker) {
    return {{"symbol", p.symbol}, {"quantity", p.quantity}, {"entry_price", p.entry_price},
            {"current_price", p.current_price}, {"unrealized_pnl", p.unrealized_pnl},
            {"broker", p.broker.empty() ? broker : p.broker}};
}

}  // namespace

DashboardPortSetting read_dashboard_port(const nlohmann::ordered_json& config, const char* environment_value) {
    DashboardPortSetting setting;
    if (environment_value && *environment_value) {
        if (const auto port = port_of(json(std::string(environment_value)))) {
            setting.port = *port;
            return setting;
        }
        setting.problem = "TANDREL_DASHBOARD_PORT is not a port number";
    }
    const auto it = config.find(kDashboardPortKey);
    if (it == config.end() || it->is_null()) return setting;
    if (const auto port = port_of(json::parse(it->dump()))) {
        setting.port = *port;
    } else {
        setting.problem = std::string(kDashboardPortKey) + " is not a port number (0 to 65535)";
    }
    return setting;
}

DashboardRuntime::DashboardRuntime(ShellView& host, platform::HttpClient& http, platform::Console& console,
                                   const nlohmann::ordered_json& config)
    : host_(host),
      console_(console),
      traffic_(http, [this](const std::string& secret) { ring_->add_mask(secret, TradingTandrel::masked_token(secret)); }),
      setting_(read_dashboard_port(config, std::getenv("TANDREL_DASHBOARD_PORT"))),
      log_(platform::get_logger("tandrel")),
      ring_(std::make_shared<dashboard::LogRingSink>()),
      journal_(journal::journal_file_path(platform::get_data_path())),
      started_at_(model::now_iso_utc()) {
    ring_->set_formatter(std::make_unique<TandrelLineFormatter>());
    ring_->set_level(spdlog::level::info);
    ring_->add_mask(host_.master_token(), TradingTandrel::masked_token(host_.master_token()));
    traffic_.set_on_noted([this] {
        {
            std::lock_guard lock(wake_mutex_);
            poked_ = true;
        }
        wake_.notify_all();
    });
}

DashboardRuntime::~DashboardRuntime() {
    if (feeder_.joinable()) {
        feeder_.request_stop();
        model_.wake_all();
        wake_.notify_all();
        feeder_.join();
    }
    if (server_) server_->stop();
    std::vector<spdlog::sink_ptr> sinks = platform::log_sinks();
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(ring_));
    platform::set_log_sinks(std::move(sinks));
}

void DashboardRuntime::start() {
    if (!setting_.problem.empty()) log_->warn("[DASHBOARD] {}: using {}", setting_.problem, setting_.port);
    if (setting_.port == 0) {
        log_->info("[DASHBOARD] Dashboard off ({} = 0)", kDashboardPortKey);
        return;
    }
    if (!dashboard::DashboardServer::available()) {
        log_->info("[DASHBOARD] The dashboard is not available in this build");
        return;
    }
    const std::optional<std::string> key = dashboard::generate_access_key();
    if (!key) {
        log_->warn("[DASHBOARD] No random source for the access key: the dashboard is off");
        print_line(console_, "[WARN] Dashboard off: no random source for its access key");
        return;
    }
    ring_->add_mask(*key, dashboard::masked_access_key(*key));
    std::vector<spdlog::sink_ptr> sinks = platform::log_sinks();
    sinks.push_back(ring_);
    platform::set_log_sinks(std::move(sinks));

    server_ = std::make_unique<dashboard::DashboardServer>(model_, *key);
    const std::string problem = server_->start(setting_.port);
    if (!problem.empty()) {
        log_->warn("[DASHBOARD] Dashboard not started: {} - the client runs on without it "
                   "(set {} in the configuration to another port, or 0 to turn it off)",
                   problem, kDashboardPortKey);
        print_line(console_, "[WARN] Dashboard not started: " + problem);
        server_.reset();
        return;
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(server_->port()) + "/?k=";
    print_line(console_, "[DASHBOARD] " + address + *key);
    log_->info("[DASHBOARD] {}{}", address, dashboard::masked_access_key(*key));
    feeder_ = std::jthread([this](std::stop_token stop) { feed(stop); });
}

void DashboardRuntime::feed(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // No page open: the thread waits for one and does nothing else.
        if (!model_.wait_for_viewer(kFeedInterval, stop)) continue;
        try {
            publish_all();
        } catch (const std::exception& e) {
            log_->debug("[DASHBOARD] Collecting failed: {}", e.what());
        }
        std::unique_lock lock(wake_mutex_);
        platform::clock().wait_for(wake_, lock, kFeedInterval, [this] { return poked_; }, stop);
        poked_ = false;
    }
}

void DashboardRuntime::publish_all() {
    const platform::WallTime now = platform::clock().now_utc();
    const dashboard::ServerTraffic::Facts facts = traffic_.facts();
    model::BrokerAdapter* broker = host_.broker();
    const platform::SteadyTime steady = platform::clock().now_steady();
    if (broker && broker->is_connected() && (!last_broker_read_ || steady - *last_broker_read_ >= kBrokerReadInterval)) {
        last_broker_read_ = steady;
        const std::string name = host_.broker_name();
        if (const auto positions = broker->get_positions()) {
            json list = json::array();
            for (const model::Position& p : *positions) list.push_back(position_entry(p, name));
            live_positions_ = std::move(list);
            live_positions_time_ = now;
        }
        if (const auto info = broker->get_account_info()) {
            live_accounts_ = json::array({{{"broker", name}, {"balance", info->balance}, {"equity", info->equity},
                                           {"buying_power", info->buying_power}}});
        }
    }
    model_.publish("meta", meta());
    model_.publish("signals", dashboard::signals_section(journal_.today(now), facts));
    const bool live_is_newer = live_positions_time_ && (!facts.positions_time || *live_positions_time_ > *facts.positions_time);
    model_.publish("positions", dashboard::positions_section(facts, live_is_newer ? live_positions_ : std::nullopt,
                                                             live_positions_time_));
    model_.publish("accounts", dashboard::accounts_section(facts, live_accounts_));
    model_.publish("equity", dashboard::equity_section(facts));
    model_.publish("connections", dashboard::connections_section(broker_connections(), facts));
    model_.publish("guards", dashboard::guards_section(guards(), facts));
    model_.publish("logs", dashboard::logs_section(ring_->last_lines(kLogLines).lines));
}

json DashboardRuntime::meta() const {
    return {{"broker", host_.broker_name()}, {"version", std::string(TandrelConfig::VERSION)}, {"started", started_at_}};
}

std::vector<dashboard::ConnectionState> DashboardRuntime::broker_connections() const {
    std::vector<dashboard::ConnectionState> out;
    const auto state = [](bool up) { return std::string(up ? "up" : "down"); };
    const auto add_adapter = [&](const std::string& name, model::BrokerAdapter* adapter) {
        if (auto* ibkr = dynamic_cast<brokers::ibkr::IBKRAdapter*>(adapter)) {
            const brokers::ibkr::IbkrHealth health = ibkr->get_health_status();
            out.push_back({"TWS", "main", state(health.connected), health.host + ":" + std::to_string(health.port)});
            for (const brokers::ibkr::ClientType role : brokers::ibkr::kDedicatedRoles) {
                const std::string name(brokers::ibkr::to_text(role));
                const auto client = ibkr->dedicated_client(role);
                if (!client) {
                    out.push_back({"TWS", name, "not available", "not registered"});
                } else {
                    out.push_back({"TWS", name, state(client->is_connected()),
                                   "client " + std::to_string(client->client_id())});
                }
            }
            const json& e = health.emergency_client;
            if (e.is_object() && e.value("enabled", false)) {
                out.push_back({"TWS", "emergency", state(e.value("connected", false)),
                               e.contains("client_id") && e["client_id"].is_number()
                                   ? "client " + std::to_string(e["client_id"].get<int>())
                                   : ""});
            } else {
                out.push_back({"TWS", "emergency", "not available", "not enabled"});
            }
            return;
        }
        if (model::capability<model::Mt5Account>(adapter)) {
            out.push_back({"MT5", "bridge", state(adapter->is_connected()), ""});
            return;
        }
        out.push_back({name, "connection", state(adapter->is_connected()), ""});
    };
    model::BrokerAdapter* broker = host_.broker();
    if (!broker) {
        out.push_back({"Broker", "connection", "not available", "no broker adapter"});
    } else if (auto* multi = model::capability<model::MultiBroker>(broker)) {
        for (const auto& [name, adapter] : multi->brokers()) add_adapter(name, adapter.get());
        if (multi->brokers().empty()) out.push_back({"Broker", "multi", "down", "no broker connected"});
    } else {
        add_adapter(host_.broker_name(), broker);
    }
    return out;
}

dashboard::GuardsView DashboardRuntime::guards() const {
    dashboard::GuardsView g;
    // The next wave on the market-close manager's own schedule.
    static const safety::USMarketCalendar calendar;
    const safety::LiquidationSchedule schedule(calendar);
    const platform::WallTime now = platform::clock().now_utc();
    const platform::LocalTime local = platform::new_york_local(now);
    const auto today = std::chrono::floor<std::chrono::days>(local);
    for (int day = 0; day < 10 && !g.next_wave; ++day) {
        const auto date = today + std::chrono::days(day);
        const auto close = schedule.session_close(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(date)));
        if (!close) continue;
        const platform::LocalTime close_at = date + *close;
        const std::pair<const char*, std::chrono::seconds> waves[] = {
            {"first", safety::close_window::kFirstWaveBeforeClose}, {"second", safety::close_window::kSecondWaveBeforeClose}};
        for (const auto& [name, before] : waves) {
            const platform::LocalTime at = close_at - before;
            if (at > local) {
                g.next_wave = platform::new_york_moment(at);
                g.next_wave_name = name;
                break;
            }
        }
    }
    if (safety::RiskProtectionManager* risk = host_.risk_protection()) {
        const safety::RiskStatus status = risk->get_status();
        g.circuit_breaker_active = status.circuit_breaker_active;
        g.circuit_breaker_until = status.circuit_breaker_until;
        g.daily_pnl_pct = status.daily_pnl_pct;
        g.drawdown_limit_hit = status.drawdown_limit_hit;
    }
    // Set when the shell is built and never changed after: safe to read from here.
    const Shell* shell = shell_.load();
    g.orphan_monitor = shell && static_cast<bool>(shell->components().orphan_manager);
    return g;
}

}  // namespace tandrel::app
