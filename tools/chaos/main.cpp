// tandrel-chaos: a seeded chaos session on the simulators, loopback only.
//   tandrel-chaos [--seed N] [--signals N] [--faults all|survived|none|KIND,...] [--fault-rate X]
//                 [--time-scale X] [--wave-timeout S] [--bin-dir DIR] [--keep] [--echo] [--list-faults]
// Plays a long master session drawn from the seed against the real client, injects faults of
// both simulators and of the client's process at drawn moments, restarts the client at the end
// for its last sync and checks the invariants from the simulators' own records. Exit status 0
// when no invariant is violated, 1 otherwise (or when the session cannot run), 2 for bad
// arguments.
#include <csignal>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "chaos/chaos_session.h"

namespace fs = std::filesystem;
using namespace tandrel::chaos;

namespace {

std::atomic<bool> g_stop{false};

// The first Ctrl+C ends the session at the next step; a second one ends the program at once.
extern "C" void on_interrupt(int signal_number) {
    g_stop.store(true);
    std::signal(signal_number, SIG_DFL);
}

struct Args {
    ChaosOptions options;
    bool keep = false;
    bool echo = false;
    bool list = false;
};

fs::path own_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

int usage(const std::string& problem = "") {
    if (!problem.empty()) std::cerr << "tandrel-chaos: " << problem << "\n";
    std::cerr << "usage: tandrel-chaos [--seed N] [--signals N] [--faults all|survived|none|KIND,...] [--fault-rate X]\n"
                 "                     [--time-scale X] [--wave-timeout S] [--bin-dir DIR] [--keep] [--echo] [--list-faults]\n"
                 "  --seed          seed of the master's session and of the faults (default 1)\n"
                 "  --signals       number of master signals (default 24)\n"
                 "  --faults        the fault kinds to draw from (default all; survived: those the client survives today)\n"
                 "  --fault-rate    chance of a fault per wave of signals, 0..1 (default 0.5)\n"
                 "  --time-scale    shortens (<1) or stretches the faults' durations and the pauses between waves\n"
                 "  --wave-timeout  longest wait in seconds for a wave's execution reports (default 50)\n"
                 "  --bin-dir       folder of tandrel, tandrel-sim-server and tandrel-sim-tws (default: this program's)\n"
                 "  --keep          keeps the session's data folder and logs (kept anyway when an invariant is violated)\n"
                 "  --echo          echoes the client's console\n"
                 "  --list-faults   lists the fault kinds and ends\n"
                 "  --arm-tws-fault PATH  (tests) a TWS control call made before the client starts, e.g.\n"
                 "                  /faults/duplicate-next-order\n";
    return 2;
}

template <typename T>
bool read_number(const std::string& text, T& out) {
    std::istringstream in(text);
    in >> out;
    return in && in.peek() == EOF;
}

std::optional<std::string> parse_faults(const std::string& text, std::vector<std::size_t>& out) {
    out.clear();
    if (text == "all") {
        for (std::size_t i = 0; i < fault_kinds().size(); ++i) out.push_back(i);
        return std::nullopt;
    }
    if (text == "survived") {
        out = surviving_fault_kinds();
        return std::nullopt;
    }
    if (text == "none") return std::nullopt;
    std::stringstream list(text);
    std::string name;
    while (std::getline(list, name, ',')) {
        const auto index = fault_kind_index(name);
        if (!index) return "unknown fault kind \"" + name + "\" (see --list-faults)";
        out.push_back(*index);
    }
    if (out.empty()) return std::string("no fault kind given");
    return std::nullopt;
}

// Empty text: parsed; otherwise what is wrong.
std::string parse(int argc, char** argv, Args& a) {
    a.options.bin_dir = own_folder();
    parse_faults("all", a.options.fault_kinds);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--keep") a.keep = true;
        else if (arg == "--echo") a.echo = true;
        else if (arg == "--list-faults") a.list = true;
        else if (arg == "--seed" || arg == "--signals" || arg == "--faults" || arg == "--fault-rate" ||
                 arg == "--time-scale" || arg == "--wave-timeout" || arg == "--bin-dir" || arg == "--arm-tws-fault") {
            const auto v = value();
            if (!v) return arg + " needs a value";
            if (arg == "--seed") {
                if (!read_number(*v, a.options.seed)) return "--seed takes a whole number";
            } else if (arg == "--signals") {
                if (!read_number(*v, a.options.signals) || a.options.signals < 1 || a.options.signals > 100000)
                    return "--signals takes a number from 1 to 100000";
            } else if (arg == "--faults") {
                if (auto problem = parse_faults(*v, a.options.fault_kinds)) return *problem;
            } else if (arg == "--fault-rate") {
                if (!read_number(*v, a.options.fault_rate) || a.options.fault_rate < 0 || a.options.fault_rate > 1)
                    return "--fault-rate takes a number from 0 to 1";
            } else if (arg == "--time-scale") {
                if (!read_number(*v, a.options.time_scale) || !(a.options.time_scale > 0) || a.options.time_scale > 100)
                    return "--time-scale takes a number above 0";
            } else if (arg == "--wave-timeout") {
                if (!read_number(*v, a.options.wave_timeout_s) || a.options.wave_timeout_s < 5 || a.options.wave_timeout_s > 3600)
                    return "--wave-timeout takes seconds from 5 to 3600";
            } else if (arg == "--bin-dir") {
                a.options.bin_dir = *v;
            } else {
                if (v->empty() || (*v)[0] != '/') return "--arm-tws-fault takes a control API path";
                a.options.tws_fault_path = *v;
            }
        } else {
            return "unknown argument " + arg;
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (const std::string problem = parse(argc, argv, args); !problem.empty()) return usage(problem);
    if (args.list) {
        for (const auto& k : fault_kinds())
            std::cout << fmt::format("{:<28} {}{}\n", k.name, k.description, k.survived_today ? "" : "  [the client fails it today]");
        return 0;
    }
    ChaosOptions& options = args.options;
    std::vector<fs::path> terms = {options.bin_dir};
    for (fs::path dir = options.bin_dir; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (fs::exists(dir / "resources" / "Disclaimer.md")) {
            terms.push_back(dir / "resources");
            break;
        }
    options.terms_dirs = terms;
    options.note = [](const std::string& line) { std::cout << "[chaos] " << line << std::endl; };
    if (args.echo) options.console_echo = [](std::string_view line) { std::cout << "  tandrel | " << line << std::endl; };
    g_stop.store(false);
    options.stop = &g_stop;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    std::string kinds;
    for (std::size_t k : options.fault_kinds) kinds += (kinds.empty() ? "" : ",") + fault_kinds()[k].name;
    std::cout << fmt::format("[chaos] seed {}, {} signals, fault rate {:.2f}, faults: {}\n", options.seed, options.signals,
                             options.fault_rate, kinds.empty() ? "none" : kinds);
    try {
        const ChaosResult result = run_chaos(options, args.keep);
        std::cout << "\n" << render_result(options, result);
        if (args.keep || !result.violations.empty())
            std::cout << "[chaos] data folder and logs kept in " << result.folder.string() << "\n";
        if (result.interrupted) {
            std::cout << "[chaos] interrupted: the session was cut short and not checked\n";
            return 1;
        }
        return result.violations.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cout << "RESULT: the chaos session could not run: " << e.what() << std::endl;
        return 1;
    }
}
