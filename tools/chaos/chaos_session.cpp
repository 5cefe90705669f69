#include "chaos/chaos_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "session/trading_session.h"

namespace tandrel::chaos {

namespace {

using tools::Json;
using tools::Millis;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The simulators' clock (the session's), which stamps the records the invariants compare with.
long long now_ms(const tools::TradingSession& session) { return session.session_now_ms(); }

Millis seconds_ms(double s) { return Millis(static_cast<long long>(std::max(0.0, s) * 1000)); }

std::string describe_signal(const PlannedSignal& s) {
    const Json& b = s.body;
    std::string out = fmt::format("#{} {} {}", s.id, b.value("action", ""), s.symbol);
    if (b.contains("capital_pct")) out += fmt::format(" capital_pct {:.1f}%", b["capital_pct"].get<double>() * 100);
    if (b.contains("sell_percentage")) out += fmt::format(" sell {:.0f}%", b["sell_percentage"].get<double>() * 100);
    if (b.contains("limit_price")) out += fmt::format(" qty {} limit {:.2f}", b.value("quantity", 0), b["limit_price"].get<double>());
    if (b.contains("current_price")) out += fmt::format(" @ {:.2f}", b["current_price"].get<double>());
    return out;
}

// Everything the driver did and saw, and the bits of state the faults need.
class Driver {
public:
    Driver(const ChaosOptions& options, ChaosResult& result, tools::TradingSession& session)
        : options_(options), result_(result), session_(session), context_{session, options.time_scale, {}} {
        context_.save_tws_records = [this] { save_tws_records(); };
    }

    void event(const std::string& text, const std::string& symbol = "", long long signal_id = 0) {
        result_.timeline.push_back(TimelineEvent{now_ms(session_), text, symbol, signal_id});
        if (options_.note)
            options_.note(fmt::format("t+{:>6.1f}s  {}", (now_ms(session_) - result_.started_ms) / 1000.0, text));
    }

    bool stopping() const { return options_.stop && options_.stop->load(); }

    void play() {
        int wave_number = 0;
        for (const Wave& wave : result_.plan.waves) {
            if (stopping()) {
                result_.interrupted = true;
                break;
            }
            ++wave_number;
            play_wave(wave_number, wave);
        }
        if (!result_.interrupted) settle();
    }

    // The reports the server accepted since the last look, and every report the client sent.
    void read_reports() {
        const Json calls = session_.server().control().get_ok(
            fmt::format("/requests?endpoint=/api/report_execution&since={}", calls_since_));
        for (const Json& c : calls.value("requests", Json::array())) {
            calls_since_ = std::max(calls_since_, c.value("index", 0LL) + 1);
            const Json body = Json::parse(c.value("body", ""), nullptr, false);
            if (body.is_object() && body.contains("signal_id") && body["signal_id"].is_number_integer())
                result_.records.report_calls.emplace_back(tools::iso_to_ms(c.value("time", "")),
                                                          body["signal_id"].get<long long>());
        }
        for (const char* kind : {"executions", "failed_trades"}) {
            long long& since = kind[0] == 'e' ? executions_since_ : failed_since_;
            const Json answer = session_.server().control().get_ok(
                fmt::format("/records/{}?since={}&token={}", kind, since, session_.token()));
            for (const Json& r : answer.value("records", Json::array())) {
                since = std::max(since, r.value("index", 0LL) + 1);
                const Json body = r.value("body", Json::object());
                if (!body.is_object() || !body.contains("signal_id") || !body["signal_id"].is_number_integer()) continue;
                ReportRecord rep;
                rep.time_ms = tools::iso_to_ms(r.value("time", ""));
                rep.signal_id = body["signal_id"].get<long long>();
                rep.success = kind[0] == 'e' ? body.value("success", false) : false;
                rep.action = body.contains("action") && body["action"].is_string() ? body["action"].get<std::string>() : "";
                rep.symbol = body.contains("symbol") && body["symbol"].is_string() ? body["symbol"].get<std::string>() : "";
                rep.quantity = body.contains("quantity") && body["quantity"].is_number() ? body["quantity"].get<double>() : 0;
                if (body.contains("failure_reason") && body["failure_reason"].is_string())
                    rep.failure_reason = body["failure_reason"].get<std::string>();
                else if (body.contains("error") && body["error"].is_string())
                    rep.failure_reason = body["error"].get<std::string>();
                rep.endpoint = kind;
                result_.records.reports.push_back(rep);
                reported_.insert(rep.signal_id);
                const PlannedSignal* s = result_.plan.find(rep.signal_id);
                event(rep.success ? fmt::format("report #{}: success {} {} {}", rep.signal_id, rep.action, rep.symbol,
                                                rep.quantity)
                                  : fmt::format("report #{}: FAILED {} {}: {}", rep.signal_id, rep.action, rep.symbol,
                                                rep.failure_reason),
                      s ? s->symbol : rep.symbol, rep.signal_id);
            }
        }
    }

    void save_tws_records() {
        if (!session_.tws_running()) return;
        for (auto o : tools::read_tws_orders(session_.tws().control())) result_.records.orders.push_back(o);
    }

    void finish() {
        clear_faults();
        // The last sync: the client starts again on the same data folder, and its start-up sync
        // runs before its first poll. Nothing is pending any more, so the restart executes nothing.
        event("session over: faults cleared, the client restarts for its start-up sync");
        restart_client_orderly(true);
        read_reports();
        save_tws_records();
        const Json accounts = session_.tws().control().get_ok("/accounts");
        if (accounts.is_array() && !accounts.empty())
            for (const Json& p : accounts[0].value("positions", Json::array()))
                if (p.value("quantity", 0.0) != 0.0)
                    result_.records.broker_positions[p.value("symbol", "")] += p.value("quantity", 0.0);
        for (const Json& t : session_.server().control().get_ok("/positions?token=" + session_.token()).value("positions", Json::array()))
            if (t.value("open", true)) result_.records.server_positions[t.value("symbol", "")] += t.value("quantity", 0.0);
        for (auto it = result_.records.server_positions.begin(); it != result_.records.server_positions.end();)
            it = std::fabs(it->second) < 1e-9 ? result_.records.server_positions.erase(it) : std::next(it);
    }

private:
    struct PendingHeal {
        SteadyClock::time_point due;
        std::function<void()> heal;
        std::string what;
        bool at_wave_end = false;
        bool client_down = false;
    };

    void play_wave(int number, const Wave& wave) {
        if (!session_.tws_running()) throw std::runtime_error("TWS is down at the start of a wave");
        for (const Json& p : wave.prices) session_.tws().control().post_ok("/prices", p);
        std::vector<const PlannedFault*> faults;
        for (const auto& f : wave.faults) faults.push_back(&f);
        std::sort(faults.begin(), faults.end(), [](auto* a, auto* b) { return a->delay_s < b->delay_s; });
        std::size_t next_fault = 0;
        while (next_fault < faults.size() && faults[next_fault]->delay_s < 0) inject(*faults[next_fault++]);

        Json bodies = Json::array();
        for (const auto& s : wave.signals) bodies.push_back(s.body);
        session_.server().control().post_ok("/signals", Json{{"token", session_.token()}, {"signals", bodies}});
        const auto released = SteadyClock::now();
        for (const auto& s : wave.signals) {
            result_.records.released_ms[s.id] = now_ms(session_);
            ++result_.signals_sent;
            event(fmt::format("wave {}: signal {} released", number, describe_signal(s)), s.symbol, s.id);
        }

        const auto deadline = released + seconds_ms(options_.wave_timeout_s);
        while (!stopping()) {
            const auto now = SteadyClock::now();
            while (next_fault < faults.size() && now >= released + seconds_ms(faults[next_fault]->delay_s))
                inject(*faults[next_fault++]);
            run_due_heals(false);
            watch_client();
            read_reports();
            const bool all_reported = std::all_of(wave.signals.begin(), wave.signals.end(),
                                                  [&](const PlannedSignal& s) { return reported_.count(s.id) > 0; });
            const bool timed_heals_left = std::any_of(heals_.begin(), heals_.end(), [](auto& h) { return !h.at_wave_end; });
            if (all_reported && next_fault == faults.size() && !timed_heals_left) break;
            if (now > deadline) {
                event(fmt::format("wave {}: not every signal was reported within {:.0f} s; the session goes on", number,
                                  options_.wave_timeout_s));
                break;
            }
            std::this_thread::sleep_for(Millis(250));
        }
        while (next_fault < faults.size()) inject(*faults[next_fault++]);
        run_due_heals(true);
        std::this_thread::sleep_for(seconds_ms(0.5 * options_.time_scale));
    }

    void inject(const PlannedFault& f) {
        const FaultKind& kind = fault_kinds().at(f.kind);
        std::mt19937 rng(f.seed);
        ++result_.faults_injected[kind.name];
        InjectedFault done;
        try {
            done = kind.inject(context_, rng);
        } catch (const std::exception& e) {
            event(fmt::format("FAULT {}: could not be injected: {}", kind.name, e.what()));
            return;
        }
        event(fmt::format("FAULT {}: {}", kind.name, done.what));
        if (!done.heal) return;
        PendingHeal h;
        h.heal = done.heal;
        h.what = done.healed_what.empty() ? kind.name + " healed" : done.healed_what;
        h.at_wave_end = !done.heal_after_s;
        h.client_down = done.client_down;
        h.due = SteadyClock::now() + seconds_ms(done.heal_after_s.value_or(0));
        heals_.push_back(std::move(h));
    }

    void run_due_heals(bool all) {
        for (auto it = heals_.begin(); it != heals_.end();) {
            const bool due = all || (!it->at_wave_end && SteadyClock::now() >= it->due);
            if (!due) {
                ++it;
                continue;
            }
            if (all && !it->at_wave_end) std::this_thread::sleep_until(it->due);
            PendingHeal h = std::move(*it);
            it = heals_.erase(it);
            try {
                h.heal();
                event("healed: " + h.what);
            } catch (const std::exception& e) {
                event("heal failed (" + h.what + "): " + e.what());
            }
        }
    }

    // A client that ended without being killed is a finding; it is started again so the session
    // goes on.
    void watch_client() {
        const bool killed = std::any_of(heals_.begin(), heals_.end(), [](const PendingHeal& h) { return h.client_down; });
        if (killed || session_.client().running()) return;
        const auto status = session_.client().exit_status();
        event(fmt::format("the client ENDED BY ITSELF (exit status {}); started again", status ? *status : -1));
        result_.violations.push_back(Violation{"client-runs", 0,
                                               fmt::format("the client ended by itself during the session (exit status {})",
                                                           status ? *status : -1),
                                               now_ms(session_)});
        session_.start_client();
    }

    void settle() {
        const auto deadline = SteadyClock::now() + seconds_ms(options_.wave_timeout_s);
        while (SteadyClock::now() < deadline && !stopping()) {
            read_reports();
            watch_client();
            bool all = true;
            for (const auto& [id, at] : result_.records.released_ms) all = all && reported_.count(id);
            if (all) break;
            std::this_thread::sleep_for(Millis(500));
        }
        // One more poll: a second execution of anything would show now.
        std::this_thread::sleep_for(Millis(6000));
        read_reports();
    }

    void clear_faults() {
        run_due_heals(true);
        session_.server().control().del("/faults");
        session_.set_server_reachable(true);
        if (session_.tws_running()) session_.tws().control().del("/faults");
    }

    void restart_client_orderly(bool final) {
        session_.stop_client();
        if (final) session_.server().control().del_ok("/signals");
        const long long syncs_before =
            session_.server().control().get_ok("/records/syncs?token=" + session_.token()).value("next", 0LL);
        session_.start_client();
        session_.wait_for_first_poll(Millis(120000));
        const Json syncs = session_.server().control().get_ok(
            fmt::format("/records/syncs?since={}&token={}", syncs_before, session_.token()));
        result_.records.final_sync = !syncs.value("records", Json::array()).empty();
        event(result_.records.final_sync ? "the client's start-up sync reached the server"
                                         : "the client started again but sent no position sync");
    }

    const ChaosOptions& options_;
    ChaosResult& result_;
    tools::TradingSession& session_;
    FaultContext context_;
    std::vector<PendingHeal> heals_;
    std::set<long long> reported_;
    long long executions_since_ = 0, failed_since_ = 0, calls_since_ = 0;
};

}  // namespace

ChaosResult run_chaos(const ChaosOptions& options, bool keep_folder) {
    ChaosResult result;
    PlanOptions plan_options;
    plan_options.seed = options.seed;
    plan_options.signals = options.signals;
    plan_options.market = default_market();
    plan_options.fault_kinds = options.fault_kinds;
    plan_options.fault_rate = options.fault_rate;
    result.plan = make_plan(plan_options);

    Json doc{{"description", fmt::format("chaos session, seed {}", options.seed)},
             {"tws", tws_config_for(plan_options.market, options.seed)},
             {"server", Json{{"settings", Json{{"link_new_clients", true}}}}},
             {"timeline", Json::array()}};
    tools::SessionOptions session_options;
    session_options.bin_dir = options.bin_dir;
    session_options.terms_dirs = options.terms_dirs;
    session_options.scenario = tools::Scenario::parse(doc);
    session_options.folder_prefix = fmt::format("tandrel-chaos-{}-", options.seed);
    session_options.note = options.note;
    session_options.console_echo = options.console_echo;
    tools::TradingSession session(std::move(session_options));
    session.folder().keep(true);
    result.folder = session.folder().base();
    const auto started = SteadyClock::now();

    Driver driver(options, result, session);
    session.start_simulators();
    result.started_ms = now_ms(session);
    if (!options.tws_fault_path.empty()) {
        session.tws().control().post_ok(options.tws_fault_path, Json::object());
        driver.event("TWS fault armed for the session: POST " + options.tws_fault_path);
    }
    session.start_client();
    session.wait_for_token(Millis(120000));
    session.wait_for_first_poll(Millis(120000));
    driver.event(fmt::format("the client polls; {} signals in {} waves to play", result.plan.signal_count(),
                             result.plan.waves.size()));
    driver.play();
    if (result.interrupted) {
        // Ctrl+C: no last sync and no check, only an orderly end of the client.
        session.stop_client();
        result.seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
        return result;
    }
    driver.finish();
    session.stop_client();

    auto found = check_invariants(result.plan, result.records);
    result.violations.insert(result.violations.end(), found.begin(), found.end());
    result.seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    session.folder().keep(keep_folder || !result.violations.empty());
    return result;
}

namespace {

std::string at(const ChaosResult& r, long long ms) { return fmt::format("t+{:>6.1f}s", (ms - r.started_ms) / 1000.0); }

std::string symbol_of(const std::string& detail) {
    const auto colon = detail.find(':');
    return colon == std::string::npos ? "" : detail.substr(0, colon);
}

}  // namespace

std::string render_result(const ChaosOptions& options, const ChaosResult& r) {
    std::ostringstream out;
    const auto by_signal = attribute_orders(r.plan, r.records);
    for (const Violation& v : r.violations) {
        out << "VIOLATION [" << v.invariant << "] seed " << options.seed;
        const PlannedSignal* s = v.signal_id ? r.plan.find(v.signal_id) : nullptr;
        if (s) out << "  signal " << describe_signal(*s) << " (" << effect_name(s->effect) << ")";
        out << "\n  " << v.detail << "\n";
        // The time line: the driver's events, the orders TWS received and the reports, around the
        // signal (or, for a position, of the symbol).
        struct Line {
            long long ms;
            std::string text;
        };
        std::vector<Line> lines;
        const std::string symbol = s ? s->symbol : symbol_of(v.detail);
        long long from = 0, to = 0;
        if (s && r.records.released_ms.count(s->id)) {
            from = r.records.released_ms.at(s->id) - 20000;
            to = std::max(v.time_ms, r.records.released_ms.at(s->id)) + 45000;
        }
        auto wanted = [&](long long ms, const std::string& sym, bool is_fault) {
            if (from != 0) return ms >= from && ms <= to && (is_fault || sym.empty() || sym == symbol || sym == "ALL");
            return sym == symbol || sym == "ALL" || (is_fault && !symbol.empty());
        };
        for (const auto& e : r.timeline) {
            const bool is_fault = e.text.rfind("FAULT", 0) == 0 || e.text.rfind("healed", 0) == 0;
            if (wanted(e.time_ms, e.symbol, is_fault)) lines.push_back({e.time_ms, e.text});
        }
        for (const auto& [id, orders] : by_signal)
            for (const auto& o : orders)
                if (wanted(o.time_ms, o.symbol, false))
                    lines.push_back({o.time_ms, id == kUnreferencedOrders
                                                    ? fmt::format("TWS received without a reference: {}", describe_order(o))
                                                    : fmt::format("TWS received for #{}: {}", id, describe_order(o))});
        std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ms < b.ms; });
        const std::size_t limit = 40;
        const std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
        out << "  time line" << (first ? fmt::format(" (last {} entries)", limit) : "") << ":\n";
        for (std::size_t i = first; i < lines.size(); ++i) out << "    " << at(r, lines[i].ms) << "  " << lines[i].text << "\n";
    }
    std::size_t faults = 0;
    std::string kinds;
    for (const auto& [name, n] : r.faults_injected) {
        faults += static_cast<std::size_t>(n);
        kinds += fmt::format("{}{} x{}", kinds.empty() ? "" : ", ", name, n);
    }
    std::map<long long, bool> outcome;  // signal id -> its last report's success
    for (const auto& rep : r.records.reports) outcome[rep.signal_id] = rep.success;
    std::size_t executed = 0, failed = 0;
    for (const auto& [id, ok] : outcome) (ok ? executed : failed) += 1;
    std::size_t orders_taken = 0;
    for (const auto& o : r.records.orders) orders_taken += order_taken(o) ? 1 : 0;
    out << fmt::format("seed {}: {} signal(s) in {} wave(s) sent ({} executed, {} failed, {} never reported), {} order(s) at "
                       "TWS ({} taken), {} report(s), {} fault(s) injected{}{}\n",
                       options.seed, r.signals_sent, r.plan.waves.size(), executed, failed,
                       r.signals_sent - std::min(r.signals_sent, executed + failed), r.records.orders.size(), orders_taken,
                       r.records.reports.size(), faults, kinds.empty() ? "" : ": ", kinds);
    std::set<std::string> violated;
    for (const auto& v : r.violations) violated.insert(v.invariant);
    std::string names;
    for (const auto& n : violated) names += (names.empty() ? "" : ", ") + n;
    if (r.interrupted) {
        out << fmt::format("RESULT: interrupted after {} signal(s); the invariants were not checked ({:.0f} s)\n",
                           r.signals_sent, r.seconds);
    } else {
        out << fmt::format("RESULT: {} invariant violation(s){}{} ({:.0f} s)\n", r.violations.size(), names.empty() ? "" : ": ",
                           names, r.seconds);
    }
    return out.str();
}

}  // namespace tandrel::chaos
