// tandrel-demo: a whole trading session on the simulators, end to end, on loopback only.
//   tandrel-demo [--bin-dir DIR] [--scenario FILE] [--broker ibkr|mt5|multi] [--time-scale X] [--keep] [--quiet]
// Starts tandrel-sim-tws (a paper account) or, with --broker mt5, tandrel-sim-mt5 (a MetaTrader 5
// demo account, reached through the client's bridge and the stand-in of MetaQuotes' package), or
// with --broker multi both at once (the client in multi-broker mode), and tandrel-sim-server, runs the real client through its first-run wizard in a fresh data folder,
// plays the master's session, ends the client with Ctrl+C and prints what each side received.
// Exit status 0 when the session went as the scenario expects.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <fmt/format.h>

#include "session/market_close_check.h"
#include "session/trading_session.h"

namespace fs = std::filesystem;
using namespace tandrel::tools;

namespace {

struct Args {
    fs::path bin_dir;
    fs::path scenario;
    SessionBroker broker = SessionBroker::ibkr;
    double time_scale = 1.0;
    bool keep = false;
    bool quiet = false;
};

fs::path own_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

int usage() {
    std::cerr << "usage: tandrel-demo [--bin-dir DIR] [--scenario FILE] [--broker ibkr|mt5|multi] [--time-scale X] [--keep] [--quiet]\n"
                 "  --bin-dir     folder of tandrel and the simulators (default: this program's)\n"
                 "  --scenario    the session to play (default: scenarios/demo.json of the source tree;\n"
                 "                demo_multi.json with --broker multi)\n"
                 "  --broker      ibkr: the TWS simulator (default); mt5: the MetaTrader 5 simulator;\n"
                 "                multi: both, the client in multi-broker mode\n"
                 "  --time-scale  shortens (<1) or stretches the session's timeline\n"
                 "  --keep        keeps the session's data folder and logs\n"
                 "  --quiet       does not echo the client's console\n";
    return 2;
}

std::optional<Args> parse(int argc, char** argv) {
    Args a;
    a.bin_dir = own_folder();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--bin-dir") {
            auto v = value();
            if (!v) return std::nullopt;
            a.bin_dir = *v;
        } else if (arg == "--scenario") {
            auto v = value();
            if (!v) return std::nullopt;
            a.scenario = *v;
        } else if (arg == "--broker") {
            auto v = value();
            if (!v) return std::nullopt;
            auto broker = session_broker_named(*v);
            if (!broker) return std::nullopt;
            a.broker = *broker;
        } else if (arg == "--time-scale") {
            auto v = value();
            if (!v) return std::nullopt;
            // A positive finite number, all of the text ("0.3x", "nan" and "inf" are refused).
            try {
                std::size_t used = 0;
                a.time_scale = std::stod(*v, &used);
                if (used != v->size()) return std::nullopt;
            } catch (...) {
                return std::nullopt;
            }
            if (!std::isfinite(a.time_scale) || a.time_scale <= 0) return std::nullopt;
        } else if (arg == "--keep") {
            a.keep = true;
        } else if (arg == "--quiet") {
            a.quiet = true;
        } else {
            return std::nullopt;
        }
    }
    const char* default_scenario = a.broker == SessionBroker::multi ? "demo_multi.json" : "demo.json";
    if (a.scenario.empty()) {
        for (fs::path dir = fs::absolute(a.bin_dir); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
            if (fs::exists(dir / "scenarios" / default_scenario)) {
                a.scenario = dir / "scenarios" / default_scenario;
                break;
            }
        }
    }
    if (a.scenario.empty()) {
        std::cerr << "tandrel-demo: no scenarios/" << default_scenario << " found above " << a.bin_dir
                  << "; give --scenario\n";
        return std::nullopt;
    }
    return a;
}

// The stand-in MetaTrader5 package of the source tree (tests/mt5/stand_in), looked for above each
// of `starts`; empty when there is none.
fs::path stand_in_package(const std::vector<fs::path>& starts) {
    for (const auto& start : starts) {
        for (fs::path dir = start; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
            const fs::path candidate = dir / "tests" / "mt5" / "stand_in";
            if (fs::exists(candidate / "MetaTrader5" / "__init__.py")) return candidate;
        }
    }
    return {};
}

// The lines of the terms file, so the echo can fold the long text into one line.
std::set<std::string> terms_lines(const std::vector<fs::path>& dirs) {
    std::set<std::string> lines;
    for (const auto& d : dirs) {
        std::ifstream in(d / "Disclaimer.md");
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.find_first_not_of(" \t\r") != std::string::npos) lines.insert(line);
        }
        break;
    }
    return lines;
}

// Per signal, how many orders each broker received.
std::string both_brokers_line(const SessionReadback& tws, const SessionReadback& terminal) {
    std::string out = "orders per signal (TWS / MetaTrader 5):";
    for (const auto& [id, trace] : tws.signals) {
        const auto other = terminal.signals.find(id);
        out += fmt::format(" {}: {}/{}", id, trace.orders.size(), other == terminal.signals.end() ? 0 : other->second.orders.size());
    }
    return out + "\n";
}

// The median time from a signal's release on the server to its execution report, both on the
// server's clock (it includes the wait for the client's next poll).
std::string signal_path_line(const JsonHttp& server, const SessionReadback& session) {
    std::map<long long, long long> released;
    for (const Json& s : server.get_ok("/signals").value("signals", Json::array())) {
        const Json& body = s.value("signal", Json::object());
        if (body.contains("id") && body["id"].is_number_integer() && s.contains("release_at") && s["release_at"].is_string())
            released.emplace(body["id"].get<long long>(), iso_to_ms(s["release_at"].get<std::string>()));
    }
    std::vector<double> seconds;
    for (const auto& [id, trace] : session.signals) {
        const ServerCall* report = trace.last_report();
        const auto it = released.find(id);
        if (report && it != released.end() && report->time_ms >= it->second)
            seconds.push_back((report->time_ms - it->second) / 1000.0);
    }
    if (seconds.empty()) return {};
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    return fmt::format("signal path on both brokers, release to report: median {:.2f} s over {} signal(s)\n", median, n);
}

void say(const std::string& line) {
    std::cout << "[demo] " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse(argc, argv);
    if (!parsed) return usage();
    const Args& args = *parsed;
    const auto started = std::chrono::steady_clock::now();

    SessionOptions options;
    options.bin_dir = args.bin_dir;
    options.broker = args.broker;
    const fs::path source_root = fs::absolute(args.scenario).parent_path().parent_path();
    const bool mt5 = args.broker == SessionBroker::mt5;
    const bool multi = args.broker == SessionBroker::multi;
    if (mt5 || multi) options.mt5_package = stand_in_package({source_root, args.bin_dir});
    options.terms_dirs = {args.bin_dir, source_root / "resources"};
    options.first_run_wizard = true;
    options.time_scale = args.time_scale;
    options.folder_prefix = "tandrel-demo-";
    options.preferred_server_host = "127.0.0.1";
    options.note = say;
    // The client's console, as the person at the terminal would see it: the long terms text
    // folded into one line, and each answer after its prompt.
    const std::set<std::string> terms = terms_lines(options.terms_dirs);
    enum class Terms { before, inside, after };
    Terms terms_state = Terms::before;
    std::deque<std::string> typed;
    std::mutex typed_mutex;
    if (!args.quiet) {
        options.on_answer = [&](const std::string&, const std::string& answer) {
            std::lock_guard lock(typed_mutex);
            typed.push_back(answer);
        };
        options.console_echo = [&](std::string_view line) {
            std::string text(line);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            const bool blank = text.find_first_not_of(" \t") == std::string::npos;
            if (terms_state != Terms::after && terms.count(text)) {
                if (terms_state == Terms::before) std::cout << "  tandrel | (the terms of use of Disclaimer.md)" << std::endl;
                terms_state = Terms::inside;
                return;
            }
            if (terms_state == Terms::inside) {
                if (blank) return;
                terms_state = Terms::after;
            }
            for (const auto& prompt : console_prompts()) {
                if (text.rfind(prompt, 0) != 0) continue;
                std::string answer;
                {
                    std::lock_guard lock(typed_mutex);
                    if (!typed.empty()) {
                        answer = typed.front();
                        typed.pop_front();
                    }
                }
                std::cout << "  tandrel | " << prompt << answer << std::endl;
                text = text.substr(prompt.size());
                if (text.empty()) return;
                break;
            }
            std::cout << "  tandrel | " << text << std::endl;
        };
    }

    int status = 1;
    try {
        options.scenario = Scenario::load(args.scenario);
        // With multi the session plays the scenario as TWS sees it; the MetaTrader 5 terminal's
        // side is checked against the scenario's "mt5" view.
        std::optional<Scenario> terminal_view;
        if (multi) terminal_view = options.scenario.for_mt5();
        if (mt5) options.scenario = options.scenario.for_mt5();
        if (mt5 || multi) {
            if (options.mt5_package.empty())
                throw std::runtime_error("no tests/mt5/stand_in/MetaTrader5 found above " + source_root.string() + " or " +
                                         args.bin_dir.string() + ": the bridge needs it to reach the terminal simulator");
        }
        say("scenario " + args.scenario.string() + ": " + options.scenario.description);
        TradingSession session(std::move(options));
        session.folder().keep(true);  // until the session is known to have gone well

        session.start_simulators();
        say(fmt::format("starting the client's first run: terms, token, market, broker \"{}\"",
                        session_broker_name(args.broker)));
        session.start_client();
        const std::string token = session.wait_for_token(Millis(120000));
        session.wait_for_first_poll(Millis(180000));
        const bool resolved = session.play();
        const bool into_close = session.scenario().market_close.is_object();
        bool closed = true;
        if (into_close) {
            say("the signals are done: the session runs on into the close (15:57:30 and 15:59:30 New York, summary at 16:02)");
            closed = play_market_close(session, Millis(240000));
            if (!closed) say("the daily summary did not reach the server in time");
        }

        say("the master's session is over: Ctrl+C to the client");
        const std::size_t console_before = session.client().output().size();
        const auto exit_status = session.interrupt_client();
        const std::string console = session.client().output();
        const bool bye = console.find("[BYE] Trading Tandrel stopped safely", console_before) != std::string::npos;
        if (exit_status) say(fmt::format("client ended with exit status {}", *exit_status));
        else say("the client did not end within a minute of Ctrl+C");

        const SessionReadback readback = session.read_back();
        std::cout << "\n" << render_summary(session.scenario(), readback);

        std::vector<std::string> problems = check_session(session.scenario(), readback);
        if (terminal_view) {
            const SessionReadback terminal = session.read_back_mt5();
            std::cout << "\n" << render_summary(*terminal_view, terminal);
            for (auto& p : check_session(*terminal_view, terminal)) problems.push_back("MetaTrader 5: " + p);
            if (!readback.orders.empty() || !terminal.orders.empty()) std::cout << both_brokers_line(readback, terminal);
            std::cout << signal_path_line(session.server().control(), readback);
        }
        if (into_close) {
            const MarketCloseReadback close =
                read_market_close(session.scenario(), session.server().control(), session.tws().control(), token);
            std::cout << render_market_close(close);
            for (auto& p : check_market_close(session.scenario(), close, readback, console)) problems.push_back(std::move(p));
            if (!closed) problems.push_back("the session did not reach the daily summary in time");
        }
        if (!resolved) problems.insert(problems.begin(), "not every signal came to its expected end in time");
        if (!exit_status || *exit_status != 0) problems.push_back("the client did not end with status 0 after Ctrl+C");
        if (!bye) problems.push_back("the client did not print \"[BYE] Trading Tandrel stopped safely\"");
        if (!mt5) {
            const auto tws_status = session.tws().stop();
            if (!tws_status || *tws_status != 0) problems.push_back("the TWS simulator did not stop cleanly");
        }
        if (mt5 || multi) {
            const auto mt5_status = session.mt5().stop();
            if (!mt5_status || *mt5_status != 0) problems.push_back("the MetaTrader 5 simulator did not stop cleanly");
        }
        const auto server_status = session.server().stop();
        if (!server_status || *server_status != 0) problems.push_back("the server simulator did not stop cleanly");

        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (problems.empty()) {
            std::cout << fmt::format("RESULT: the session went as the scenario expects ({:.0f} s)\n", seconds);
            status = 0;
            session.folder().keep(args.keep);
            if (args.keep) say("data folder and logs kept in " + session.folder().base().string());
        } else {
            std::cout << fmt::format("RESULT: the session did NOT go as the scenario expects ({} problem(s), {:.0f} s)\n",
                                     problems.size(), seconds);
            for (const auto& p : problems) std::cout << "  - " << p << "\n";
            say("data folder and logs kept in " + session.folder().base().string());
        }
    } catch (const std::exception& e) {
        std::cout << "RESULT: the demo could not run: " << e.what() << std::endl;
        status = 1;
    }
    return status;
}
