// tandrel-sim-tws: a TWS / IB Gateway stand-in speaking the TWS API on loopback.
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "config.h"
#include "platform/json_read.h"
#include "protocol.h"
#include "sim_clock.h"
#include "simulator.h"

namespace {

void usage() {
    std::cerr << "usage: tandrel-sim-tws [--port N] [--control-port N] [--seed N] [--config FILE]\n"
                 "                       [--server-version V] [--tick-ms N] [--fill-delay-ms N]\n"
                 "                       [--clock-start ISO-TIME]\n"
                 "                       [--settings JSON]\n"
                 "  --port 0 and --control-port 0 pick free ports; the program prints\n"
                 "  \"LISTENING <port>\" and \"CONTROL <port>\" once both listen.\n";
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
    using namespace tandrel::sim::tws;
    SimConfig cfg = default_config();
    std::string config_file;
    std::string clock_start;
    std::string settings;
    long long port = 4002, control_port = 0, seed = -1, version = -1, tick = -1, delay = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](long long& out) {
            if (i + 1 >= argc || !to_int(argv[i + 1], out)) {
                std::cerr << "tandrel-sim-tws: " << arg << " needs a whole number\n";
                std::exit(2);
            }
            ++i;
        };
        if (arg == "--port") value(port);
        else if (arg == "--control-port") value(control_port);
        else if (arg == "--seed") value(seed);
        else if (arg == "--server-version") value(version);
        else if (arg == "--tick-ms") value(tick);
        else if (arg == "--fill-delay-ms") value(delay);
        else if (arg == "--config" && i + 1 < argc) config_file = argv[++i];
        else if (arg == "--clock-start" && i + 1 < argc) clock_start = argv[++i];
        else if (arg == "--settings" && i + 1 < argc) settings = argv[++i];
        else if (arg == "--help" || arg == "-h") { usage(); return 0; }
        else { usage(); return 2; }
    }
    if (!config_file.empty()) {
        std::ifstream in(config_file);
        if (!in) {
            std::cerr << "tandrel-sim-tws: cannot read " << config_file << "\n";
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        const auto doc = tandrel::platform::json_read::parse(text.str());
        if (!doc) {
            std::cerr << "tandrel-sim-tws: " << config_file << " is not JSON\n";
            return 2;
        }
        for (const auto& problem : apply_config_json(cfg, *doc)) std::cerr << "tandrel-sim-tws: " << problem << "\n";
    }
    // The command line wins over the file.
    if (!settings.empty()) {
        const auto doc = tandrel::platform::json_read::parse(settings);
        if (!doc || !doc->is_object()) {
            std::cerr << "tandrel-sim-tws: --settings is not a JSON object\n";
            return 2;
        }
        for (const auto& problem : apply_settings_json(cfg, *doc)) std::cerr << "tandrel-sim-tws: " << problem << "\n";
    }
    cfg.port = static_cast<int>(port);
    cfg.control_port = static_cast<int>(control_port);
    if (seed >= 0) cfg.seed = static_cast<std::uint64_t>(seed);
    if (version >= 0) cfg.server_version = static_cast<int>(version);
    if (tick >= 0) cfg.tick_interval_ms = static_cast<int>(tick);
    if (delay >= 0) cfg.fill_delay_ms = static_cast<int>(delay);
    if (!clock_start.empty()) {
        if (!parse_clock_time(clock_start)) {
            std::cerr << "tandrel-sim-tws: --clock-start '" << clock_start
                      << "' is not an ISO time (2026-03-09T09:25:00-04:00)\n";
            return 2;
        }
        cfg.clock_start = clock_start;
    } else if (!cfg.clock_start.empty() && !parse_clock_time(cfg.clock_start)) {
        std::cerr << "tandrel-sim-tws: clock.start '" << cfg.clock_start
                  << "' is not an ISO time; the clock starts at its default\n";
        cfg.clock_start.clear();
    }
    if (cfg.server_version < feature::min_supported || cfg.server_version > feature::max_supported) {
        std::cerr << fmt::format("tandrel-sim-tws: the server version must be between {} and {}\n",
                                 feature::min_supported, feature::max_supported);
        return 2;
    }
    if (cfg.port < 0 || cfg.port > 65535 || cfg.control_port < 0 || cfg.control_port > 65535) {
        std::cerr << "tandrel-sim-tws: ports must be between 0 and 65535\n";
        return 2;
    }
    finish_config(cfg);

    // The threads the simulator starts inherit a mask that blocks these, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    Simulator sim(cfg);
    try {
        sim.start();
    } catch (const std::exception& e) {
        std::cerr << "tandrel-sim-tws: " << e.what() << "\n";
        return 1;
    }
    std::printf("LISTENING %d\nCONTROL %d\n", sim.tws_port(), sim.control_port());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    sim.stop();
    return 0;
}
