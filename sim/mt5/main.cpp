// tandrel-sim-mt5: a MetaTrader 5 terminal and its trade server, for the stand-in of the
// terminal's Python package.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/json_read.h"
#include "simulator.h"

namespace {

void usage() {
    std::cerr << "usage: tandrel-sim-mt5 [--port N] [--control-port N] [--seed N] [--profile NAME]\n"
                 "                       [--tick-ms N] [--scenario FILE] [--settings JSON]\n"
                 "  --port 0 and --control-port 0 pick free ports; the program prints\n"
                 "  \"LISTENING <port>\" and \"CONTROL <port>\" once both listen.\n"
                 "  profiles: metaquotes pepperstone icmarkets xm admiral generic\n";
}

bool to_int(const char* text, long long& out) {
    try {
        std::size_t used = 0;
        out = std::stoll(text, &used);
        return used == std::string(text).size();
    } catch (...) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel::sim::mt5;
    namespace jr = tandrel::platform::json_read;
    Settings settings;
    Json scenario = Json::object();
    long long port = 0, control_port = 0, seed = -1, tick = -1;
    std::string profile, settings_text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&](long long& out) {
            if (i + 1 >= argc || !to_int(argv[i + 1], out)) {
                std::cerr << "tandrel-sim-mt5: " << arg << " needs a whole number\n";
                std::exit(2);
            }
            ++i;
        };
        if (arg == "--port") number(port);
        else if (arg == "--control-port") number(control_port);
        else if (arg == "--seed") number(seed);
        else if (arg == "--tick-ms") number(tick);
        else if (arg == "--profile" && i + 1 < argc) profile = argv[++i];
        else if (arg == "--settings" && i + 1 < argc) settings_text = argv[++i];
        else if (arg == "--scenario" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            std::stringstream text;
            text << in.rdbuf();
            auto doc = in ? jr::parse(text.str()) : std::nullopt;
            if (!doc || !doc->is_object()) {
                std::cerr << "tandrel-sim-mt5: " << argv[i] << " is not a JSON object\n";
                return 2;
            }
            scenario = *doc;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (!settings_text.empty()) {
        auto doc = jr::parse(settings_text);
        if (!doc || !doc->is_object()) {
            std::cerr << "tandrel-sim-mt5: --settings is not a JSON object\n";
            return 2;
        }
        Json merged = scenario.value("settings", Json::object());
        merged.update(*doc);
        scenario["settings"] = merged;
    }
    // The command line wins over the scenario.
    if (!profile.empty()) {
        if (!find_profile(profile)) {
            std::cerr << "tandrel-sim-mt5: unknown profile '" << profile << "'\n";
            usage();
            return 2;
        }
        scenario["settings"]["profile"] = profile;
        scenario.erase("profile");
    }
    if (seed >= 0) scenario["settings"]["seed"] = seed;
    if (tick >= 0) scenario["settings"]["tick_ms"] = tick;
    if (port < 0 || port > 65535 || control_port < 0 || control_port > 65535) {
        std::cerr << "tandrel-sim-mt5: ports must be between 0 and 65535\n";
        return 2;
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        Simulator sim(settings, Json::object());
        if (const std::string problems = sim.terminal().load_scenario(scenario); !problems.empty()) {
            std::cerr << "tandrel-sim-mt5: scenario: " << problems << "\n";
        }
        sim.start(static_cast<int>(port), static_cast<int>(control_port));
        std::printf("LISTENING %d\nCONTROL %d\n", sim.terminal_port(), sim.control_port());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop_signals, &received);
        sim.stop();
    } catch (const std::exception& e) {
        std::cerr << "tandrel-sim-mt5: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
