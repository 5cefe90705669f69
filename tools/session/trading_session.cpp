#include "session/trading_session.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "session/mt5_readback.h"

namespace tandrel::tools {

namespace fs = std::filesystem;

namespace {

constexpr Millis kPromptTimeout{90000};

void write_json(const fs::path& file, const Json& doc) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << doc.dump(2);
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string tail_of(const std::string& text, std::size_t n = 2000) {
    return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

using Environment = std::map<std::string, std::optional<std::string>>;

// A process's clock set to `start`, running at `speed` (the simulated clock of platform/clock.h).
Environment clock_environment(const std::string& start, double speed) {
    Environment env{{"TANDREL_SIM_CLOCK", start}};
    env["TANDREL_SIM_CLOCK_SPEED"] = speed == 1.0 ? std::nullopt : std::optional<std::string>(fmt::format("{}", speed));
    return env;
}

// "2026-12-16T15:00:00.250Z"
std::string iso_of_ms(long long unix_ms) {
    const std::chrono::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(unix_ms)};
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{t - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// "2026-12-16T10:00:00-05:00" (or "...Z", "...+01:00", with or without milliseconds) in Unix ms.
long long unix_ms_of_iso(const std::string& iso) {
    long long ms = iso_to_ms(iso.substr(0, std::min<std::size_t>(iso.size(), 23)) + "Z");
    if (iso.size() >= 6) {
        const std::string zone = iso.substr(iso.size() - 6);
        if ((zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
            const long long minutes = std::stoll(zone.substr(1, 2)) * 60 + std::stoll(zone.substr(4, 2));
            ms -= (zone[0] == '+' ? 1 : -1) * minutes * 60000;
        }
    }
    return ms;
}

// The TWS simulator's configuration with its clock starting at `start` (when given).
Json with_clock_start(Json config, const std::string& start) {
    if (!config.is_object()) config = Json::object();
    if (!start.empty()) config["clock"] = Json{{"start", start}};
    return config;
}

}  // namespace

std::optional<SessionBroker> session_broker_named(const std::string& name) {
    if (name == "ibkr") return SessionBroker::ibkr;
    if (name == "mt5") return SessionBroker::mt5;
    if (name == "multi") return SessionBroker::multi;
    return std::nullopt;
}

const char* session_broker_name(SessionBroker broker) {
    switch (broker) {
        case SessionBroker::mt5: return "mt5";
        case SessionBroker::multi: return "multi";
        case SessionBroker::ibkr: break;
    }
    return "ibkr";
}

TradingSession::TradingSession(SessionOptions options) : options_(std::move(options)) {
    folder_ = std::make_unique<ClientFolder>(options_.folder_prefix, options_.terms_dirs);
    fs::create_directories(logs_dir());
}

TradingSession::~TradingSession() {
    // The client first (it talks to both simulators), then the simulators.
    client_.reset();
    relay_.reset();
    server_.reset();
    tws_.reset();
    mt5_.reset();
}

void TradingSession::note(const std::string& line) const {
    if (options_.note) options_.note(line);
}

void TradingSession::start_simulators() {
    fs::create_directories(folder_->base() / "sim");
    if (options_.broker != SessionBroker::mt5) start_tws();
    if (options_.broker != SessionBroker::ibkr) start_mt5();
    const SessionClock& clock = options_.scenario.clock;
    const fs::path server_scenario = folder_->base() / "sim" / "server-scenario.json";
    write_json(server_scenario, options_.scenario.server.is_object() ? options_.scenario.server : Json::object());
    SimServerOptions server;
    server.bin_dir = options_.bin_dir;
    server.scenario = server_scenario;
    // A little behind the broker simulator's clock, then moved forward onto it.
    server.env = clock_environment(iso_of_ms(broker_clock_ms() - 2000), clock.speed);
    server.log_file = logs_dir() / "sim-server.log";
    server_ = std::make_unique<SimServer>(server);
    align_server_clock();
    // The client reaches the server on the market's port (5000 for NASDAQ).
    relay_ = std::make_unique<LoopbackRelay>(5000, server_->port(), options_.preferred_server_host);
    relay_host_ = relay_->host();
    note(fmt::format("signal server simulator on 127.0.0.1:{}, reached by the client as {}", server_->port(),
                     relay_->url()));
}

void TradingSession::start_mt5() {
    if (options_.mt5_package.empty() || !fs::exists(options_.mt5_package / "MetaTrader5"))
        throw std::runtime_error("no MetaTrader5 package (the simulator's stand-in) in \"" + options_.mt5_package.string() +
                                 "\": the bridge could not reach the terminal simulator");
    const fs::path file = folder_->base() / "sim" / "mt5-scenario.json";
    write_json(file, options_.scenario.mt5_simulator());
    SimMt5Options mt5;
    mt5.bin_dir = options_.bin_dir;
    mt5.scenario = file;
    mt5.tick_ms = 0;
    mt5.log_file = logs_dir() / "sim-mt5.log";
    mt5_ = std::make_unique<SimMt5>(mt5);
    // The terminal's clock is the real time moved by whole seconds: onto the session's start.
    // Beside TWS, onto TWS's clock, which stays the session's.
    const long long start_ms = tws_ ? broker_clock_ms() : unix_ms_of_iso(options_.scenario.clock.start_or_default());
    const long long terminal_ms = mt5_->control().get_ok("/state").value("time_msc", 0LL);
    mt5_->control().post_ok("/clock", Json{{"advance_seconds", (start_ms - terminal_ms) / 1000}});
    if (!tws_) {
        clock_anchor_ms_ = broker_clock_ms();
        clock_anchor_real_ = std::chrono::steady_clock::now();
    }
    refresh_mt5_ticks();
    const Json account = mt5_->control().get_ok("/state").value("account", Json::object());
    note(fmt::format("MetaTrader 5 simulator ({} account {}, {}) listening on 127.0.0.1:{}, control API on port {}",
                     account.value("server", std::string()), account.value("login", 0LL),
                     account.value("margin_mode", 2) == 0 ? "netting" : "hedging", mt5_->port(), mt5_->control_port()));
}

void TradingSession::refresh_mt5_ticks() {
    // The terminal ticks only when told: the same bid and ask again, dated now on its clock, so a
    // quote the client reads is a live one (the adapter takes ticks older than 300 s as stale).
    Json forms = Json::array();
    for (const Json& s : mt5_->control().get_ok("/symbols").value("symbols", Json::array())) {
        if (!s.value("ticks", true) || s.value("bid", 0.0) <= 0 || s.value("ask", 0.0) <= 0) continue;
        forms.push_back(Json{{"symbol", s.value("name", std::string())}, {"bid", s["bid"]}, {"ask", s["ask"]}});
    }
    if (!forms.empty()) mt5_->control().post_ok("/prices", forms);
    ticks_refreshed_ = std::chrono::steady_clock::now();
}

long long TradingSession::broker_clock_ms() const {
    if (mt5_ && !tws_) return mt5_->control().get_ok("/state").value("time_msc", 0LL);
    return tws_->control().get_ok("/clock").value("unix_ms", 0LL);
}

const JsonHttp& TradingSession::broker_control() const {
    if (options_.broker == SessionBroker::mt5) {
        if (!mt5_) throw std::runtime_error("start the simulators first");
        return mt5_->control();
    }
    if (!tws_) throw std::runtime_error("start the simulators first");
    return tws_->control();
}

void TradingSession::start_tws() {
    const fs::path sim_dir = folder_->base() / "sim";
    // The paper account's gateway settings. The file name names the platform, as an IB Gateway
    // installation's would: the client's platform detection looks for "ibgateway" in the
    // running programs' command lines before it probes the paper gateway port.
    const fs::path tws_config = sim_dir / "ibgateway-paper.json";
    const SessionClock& clock = options_.scenario.clock;
    write_json(tws_config, with_clock_start(options_.scenario.tws, clock.start));
    SimTwsOptions tws;
    // The three processes start on the session's clock; the client is set to the TWS simulator's
    // clock again whenever it starts. (The default start lies inside the simulator's own default
    // window, so its clock is its process clock to the millisecond.)
    tws.env = clock_environment(clock.start_or_default(), clock.speed);
    tws.bin_dir = options_.bin_dir;
    tws.config = tws_config;
    tws.port = options_.first_run_wizard && options_.tws_port == 0 ? 4002 : options_.tws_port;
    if (options_.first_run_wizard && !loopback_port_free(tws.port))
        throw std::runtime_error(fmt::format(
            "something already listens on 127.0.0.1:{}: the first run's auto-detection probes the paper IB Gateway "
            "port 4002 first, so the TWS simulator must be the one there; stop what listens on it and try again",
            tws.port));
    tws.tick_ms = 0;
    tws.fill_delay_ms = options_.fill_delay_ms;
    tws.log_file = logs_dir() / "sim-tws.log";
    tws_ = std::make_unique<SimTws>(tws);
    tws_alive_ = true;
    ++tws_runs_;
    clock_anchor_ms_ = tws_->control().get_ok("/clock").value("unix_ms", 0LL);
    clock_anchor_real_ = std::chrono::steady_clock::now();
    note(fmt::format("TWS simulator (paper account) listening on 127.0.0.1:{}, control API on port {}", tws_->port(),
                     tws_->control_port()));
}

void TradingSession::align_server_clock() {
    // The readback orders the server's records and the orders the broker received by their times,
    // so the two clocks must agree to the millisecond, not only to the second.
    const long long before = iso_to_ms(server_->control().get_ok("/time").value("now", ""));
    const long long broker_ms = broker_clock_ms();
    const long long after = iso_to_ms(server_->control().get_ok("/time").value("now", ""));
    const long long behind = broker_ms - (before + after) / 2;
    if (behind > 0) server_->control().post_ok("/time/advance", Json{{"seconds", behind / 1000.0}});
}

long long TradingSession::session_now_ms() const {
    using namespace std::chrono;
    if (clock_anchor_ms_ == 0) return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const double real_ms = duration<double, std::milli>(steady_clock::now() - clock_anchor_real_).count();
    return clock_anchor_ms_ + static_cast<long long>(real_ms * options_.scenario.clock.speed);
}

std::string TradingSession::session_time() const {
    // The broker simulator's clock while it runs, else the signal server's (set to it at start).
    if (tws_running() || mt5_) return iso_of_ms(broker_clock_ms());
    if (server_) return server_->control().get_ok("/time").value("now", "");
    throw std::runtime_error("no simulator runs to read the session's time from");
}

ChildProcess& TradingSession::launch_client() {
    if (!server_) throw std::runtime_error("start the simulators first");
    const bool mt5 = options_.broker == SessionBroker::mt5;
    if (!options_.first_run_wizard && options_.broker == SessionBroker::multi)
        throw std::runtime_error("a multi-broker session is configured through the first-run wizard");
    if (!options_.first_run_wizard && !fs::exists(folder_->config_file()))
        folder_->write_config(mt5 ? client_config(Json::object(), "NASDAQ", "mt5")
                                  : client_config(ibkr_config_for_port(tws_->port())));
    ClientRunOptions run;
    run.bin_dir = options_.bin_dir;
    run.client = options_.client;
    run.folder = folder_.get();
    // The server's address, also while it is made unreachable (no relay then).
    run.server_base_url = "http://" + relay_host_;
    run.server_url = run.server_base_url + ":5000";
    run.log_file = logs_dir() / fmt::format("client-run{}.log", ++client_runs_);
    run.on_console_line = options_.console_echo;
    // The client's clock agrees with the simulators', so that the end-of-day guards and the
    // market calendar see the session's time, never the real time of day.
    run.env = clock_environment(session_time(), options_.scenario.clock.speed);
    if (mt5_) {
        // The bridge (beside the client) imports the stand-in package, which calls the simulator.
        run.env["PYTHONPATH"] = options_.mt5_package.string();
        run.env["TANDREL_SIM_MT5"] = fmt::format("127.0.0.1:{}", mt5_->port());
        run.env["PYTHONDONTWRITEBYTECODE"] = "1";
    }
    requests_at_launch_ = server_->control().get_ok("/state")["counts"].value("requests", 0LL);
    client_ = tools::start_client(run);
    note(fmt::format("client started (pid {}) in the data folder {}", client_->pid(), folder_->base().string()));
    return *client_;
}

void TradingSession::start_client() {
    const bool first_run = !fs::exists(folder_->config_file()) && options_.first_run_wizard;
    ChildProcess& client = launch_client();
    TypedAnswer answered = options_.on_answer;
    if (!answered)
        answered = [this](const std::string& prompt, const std::string& answer) {
            note("typed at \"" + prompt + "\": " + (answer.empty() ? "Enter" : answer));
        };
    if (first_run) {
        answer_first_run(client, session_broker_name(options_.broker), kPromptTimeout, answered);
    } else {
        answer_start_menu(client, "1", kPromptTimeout, 0, answered);
    }
}

const std::string& TradingSession::wait_for_token(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (token_.empty()) {
        const Json clients = server_->control().get_ok("/clients").value("clients", Json::array());
        for (const Json& c : clients) {
            if (c.value("registrations", 0) > 0) token_ = c.value("token", "");
        }
        if (!token_.empty()) break;
        if (client_ && !client_->running())
            throw std::runtime_error("the client ended before it registered:\n" + tail_of(client_->output()));
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the client did not register with the server in time:\n" + tail_of(client_->output()));
        std::this_thread::sleep_for(Millis(200));
    }
    note("client registered with the server, token " + token_.substr(0, 8) + "...");
    return token_;
}

void TradingSession::wait_for_first_poll(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const Json requests = server_->control()
                                  .get_ok("/requests?endpoint=/api/get_pending_signals&since=" +
                                          std::to_string(requests_at_launch_))
                                  .value("requests", Json::array());
        if (!requests.empty()) break;
        if (!client_->running())
            throw std::runtime_error("the client ended before its signal poller ran:\n" + tail_of(client_->output()) +
                                     "\n-- its log:\n" + tail_of(client_->output(Stream::err)));
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the client's signal poller did not fetch signals in time:\n" +
                                     tail_of(client_->output()) + "\n-- its log:\n" + tail_of(client_->output(Stream::err)));
        std::this_thread::sleep_for(Millis(200));
    }
    note("the client's signal poller is running");
}

bool TradingSession::signals_resolved() const {
    std::map<long long, std::size_t> reports, marks;
    for (const ServerCall& c : read_server_calls(server_->control())) {
        if (!c.body.is_object() || !c.body.contains("signal_id") || !c.body["signal_id"].is_number_integer()) continue;
        const long long id = c.body["signal_id"].get<long long>();
        if (starts_with(c.endpoint, "/api/report_execution")) ++reports[id];
        if (starts_with(c.endpoint, "/api/mark_signal_processed") && c.status && *c.status < 300) ++marks[id];
    }
    for (long long id : options_.scenario.signal_ids()) {
        const Json& expect = options_.scenario.original(id)->expect;
        if (expect.value("marked", false) && marks[id] == 0) return false;
        const Json report = expect.value("report", Json());
        const std::size_t want =
            expect.contains("reports") ? expect["reports"].get<std::size_t>() : (report.is_object() ? 1 : 0);
        if (reports[id] < want) return false;
    }
    return true;
}

void TradingSession::report_progress(long long& next_index) const {
    if (!options_.note) return;
    const Json requests = server_->control().get_ok("/requests?since=" + std::to_string(next_index)).value("requests", Json::array());
    for (const Json& e : requests) {
        next_index = std::max(next_index, e.value("index", 0LL) + 1);
        const std::string path = e.value("path", "");
        const Json body = Json::parse(e.value("body", ""), nullptr, false);
        if (!body.is_object()) continue;
        const double t = player_ ? player_->elapsed_seconds() : 0;
        if (starts_with(path, "/api/report_execution")) {
            const bool ok = body.value("success", false);
            std::string what = fmt::format("t+{:>5.1f}s  signal {} reported: {} {} {}", t, body.value("signal_id", 0LL),
                                           ok ? "success" : "FAILED", body.value("action", ""), body.value("symbol", ""));
            if (!ok && body.contains("failure_reason") && body["failure_reason"].is_string())
                what += " - " + body["failure_reason"].get<std::string>();
            note(what);
        } else if (starts_with(path, "/api/mark_signal_processed")) {
            note(fmt::format("t+{:>5.1f}s  signal {} marked processed", t, body.value("signal_id", 0LL)));
        } else if (starts_with(path, "/api/notify_client")) {
            note(fmt::format("t+{:>5.1f}s  notice {}", t, body.value("notification_type", "")));
        }
    }
}

bool TradingSession::play(Millis extra_deadline, Millis settle) {
    if (token_.empty()) throw std::runtime_error("play needs the client's token (wait_for_token)");
    player_ = std::make_unique<ScenarioPlayer>(options_.scenario, server_->control(), broker_control(), options_.time_scale);
    long long progress_index = server_->control().get_ok("/state")["counts"].value("requests", 0LL);
    player_->start(token_);
    note(fmt::format("master session queued: {} signals over {:.0f} s", options_.scenario.signals.size(),
                     options_.scenario.last_at() * options_.time_scale));
    const double last = options_.scenario.last_at() * options_.time_scale;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<Millis>(std::chrono::duration<double>(last)) + extra_deadline;
    bool resolved = false;
    while (true) {
        const bool prices_done = player_->tick();
        if (mt5_ && std::chrono::steady_clock::now() - ticks_refreshed_ > std::chrono::seconds(30)) refresh_mt5_ticks();
        report_progress(progress_index);
        if (!client_->running()) {
            note("the client ended during the session");
            return false;
        }
        if (prices_done && player_->elapsed_seconds() >= last && signals_resolved()) {
            resolved = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(Millis(500));
    }
    // One more poll: nothing may arrive twice.
    const auto settle_end = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < settle_end) {
        report_progress(progress_index);
        std::this_thread::sleep_for(Millis(500));
    }
    report_progress(progress_index);
    if (!resolved) note("the deadline passed before every signal came to its expected end");
    return resolved;
}

std::optional<int> TradingSession::interrupt_client(Millis timeout) {
    if (!client_) return std::nullopt;
    client_->send_signal(SIGINT);
    return client_->wait_exit(timeout);
}

void TradingSession::stop_client() {
    if (!client_) return;
    if (client_->running()) {
        client_->send_signal(SIGINT);
        if (!client_->wait_exit(Millis(60000))) client_->kill_now();
    }
}

Json TradingSession::kill_tws() {
    if (!tws_running()) throw std::runtime_error("the TWS simulator is not running");
    Json config = options_.scenario.tws.is_object() ? options_.scenario.tws : Json::object();
    const Json accounts = tws_->control().get_ok("/accounts");
    const Json state = tws_->control().get_ok("/state");
    const Json market = tws_->control().get_ok("/market");
    config["accounts"] = Json::array();
    config["positions"] = Json::array();
    for (const Json& a : accounts) {
        config["accounts"].push_back(Json{{"id", a.value("id", "")}, {"cash", a.value("cash", 0.0)}});
        for (const Json& p : a.value("positions", Json::array())) {
            if (p.value("quantity", 0.0) == 0.0) continue;
            config["positions"].push_back(Json{{"account", a.value("id", "")}, {"symbol", p.value("symbol", "")},
                                               {"quantity", p.value("quantity", 0.0)}, {"avg_cost", p.value("avg_cost", 0.0)}});
        }
    }
    config["next_order_id"] = state.value("next_order_id", 1);
    config["clock"] = Json{{"start", tws_->control().get_ok("/clock").value("time", "")}};
    Json symbols = Json::array();
    for (const Json& m : market) {
        Json sym = Json::object();
        for (const char* key : {"symbol", "con_id", "last", "close", "ticks", "live_data"})
            if (m.contains(key)) sym[key] = m[key];
        symbols.push_back(std::move(sym));
    }
    config["symbols"] = std::move(symbols);
    tws_->process().kill_now();
    tws_alive_ = false;
    note(fmt::format("TWS simulator killed (port {} is closed now)", tws_->port()));
    return config;
}

void TradingSession::restart_tws(const Json& killed_config) {
    const int port = tws_->port();
    const fs::path file = folder_->base() / "sim" / fmt::format("ibgateway-paper-{}.json", tws_runs_ + 1);
    // The new simulator's clock goes on from the session's present (the server's meanwhile): its
    // process clock to the millisecond, its trading clock to the whole second it reads.
    const std::string now = session_time();
    Json config = with_clock_start(killed_config, now.size() >= 19 ? now.substr(0, 19) + "Z" : now);
    write_json(file, config);
    SimTwsOptions tws;
    tws.bin_dir = options_.bin_dir;
    tws.config = file;
    tws.port = port;
    tws.tick_ms = 0;
    tws.fill_delay_ms = options_.fill_delay_ms;
    tws.log_file = logs_dir() / fmt::format("sim-tws-{}.log", tws_runs_ + 1);
    tws.env = clock_environment(now, options_.scenario.clock.speed);
    // The port of the killed simulator may take a moment to be free again.
    for (int attempt = 0;; ++attempt) {
        try {
            tws_ = std::make_unique<SimTws>(tws);
            break;
        } catch (const std::exception&) {
            if (attempt >= 20) throw;
            std::this_thread::sleep_for(Millis(250));
        }
    }
    tws_alive_ = true;
    ++tws_runs_;
    note(fmt::format("a new TWS simulator listens on 127.0.0.1:{} with the same account", port));
}

void TradingSession::set_server_reachable(bool reachable) {
    if (!reachable) {
        relay_.reset();
        note("the server's address refuses connections now");
        return;
    }
    if (relay_) return;
    relay_ = std::make_unique<LoopbackRelay>(5000, server_->port(), relay_host_);
    if (relay_->host() != relay_host_)
        throw std::runtime_error("the server's address " + relay_host_ + ":5000 could not be taken again");
    note("the server's address accepts connections again");
}

SessionReadback TradingSession::read_back_mt5() const {
    if (!mt5_) throw std::runtime_error("no MetaTrader 5 simulator in this session");
    BrokerReadback side = read_mt5_side(mt5_->control());
    // The summary puts each broker symbol on the row of the master's ticker.
    const Json symbols =
        options_.scenario.mt5.is_object() ? options_.scenario.mt5.value("symbols", Json::object()) : Json::object();
    for (Holding& h : side.positions) {
        for (auto it = symbols.begin(); symbols.is_object() && it != symbols.end(); ++it) {
            if (it->is_string() && it->get<std::string>() == h.symbol) h.ticker = it.key();
        }
    }
    return tools::read_back(server_->control(), side, token_);
}

SessionReadback TradingSession::read_back() const {
    if (options_.broker == SessionBroker::mt5) {
        BrokerReadback side = read_mt5_side(mt5_->control());
        // The summary puts each broker symbol on the row of the master's ticker.
        const Json symbols = options_.scenario.mt5.is_object() ? options_.scenario.mt5.value("symbols", Json::object())
                                                               : Json::object();
        for (Holding& h : side.positions) {
            for (auto it = symbols.begin(); symbols.is_object() && it != symbols.end(); ++it) {
                if (it->is_string() && it->get<std::string>() == h.symbol) h.ticker = it.key();
            }
        }
        return tools::read_back(server_->control(), side, token_);
    }
    return tools::read_back(server_->control(), tws_->control(), token_);
}

}  // namespace tandrel::tools
