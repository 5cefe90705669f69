// tandrel-sim-server: the simulated signal server as a program.
//   tandrel-sim-server [--port N] [--scenario FILE] [--seed N] [--verbose]
//                      [--keep-alive-requests N] [--keep-alive-seconds N]
// Prints "LISTENING <port>" on stdout once it accepts connections; SIGINT or SIGTERM stop it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "server/sim_server.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: tandrel-sim-server [--port N] [--scenario FILE] [--seed N] [--verbose]\n"
                 "                          [--keep-alive-requests N] [--keep-alive-seconds N]\n"
                 "  --port N         port on 127.0.0.1 (default 5000; 0 picks a free port)\n"
                 "  --scenario FILE  JSON scenario preloaded at start (see sim/server/README.md)\n"
                 "  --seed N         seed for generated tokens and codes (default 1)\n"
                 "  --verbose        one line per client request on stderr\n"
                 "  --keep-alive-requests N  requests one connection serves (default 100)\n"
                 "  --keep-alive-seconds N   idle seconds before a connection is closed (default 5)\n");
}

bool parse_number(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tandrel::sim::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        long long n = 0;
        if (arg == "--port") {
            if (!parse_number(value(), 0, 65535, n)) {
                std::fprintf(stderr, "--port takes a number from 0 to 65535\n");
                return 2;
            }
            options.port = static_cast<int>(n);
        } else if (arg == "--seed") {
            if (!parse_number(value(), 0, (1LL << 62), n)) {
                std::fprintf(stderr, "--seed takes a non-negative number\n");
                return 2;
            }
            options.seed = static_cast<std::uint64_t>(n);
        } else if (arg == "--scenario") {
            const char* path = value();
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read the scenario file %s\n", path);
                return 2;
            }
            std::stringstream text;
            text << in.rdbuf();
            auto parsed = tandrel::sim::parse_json(text.str());
            if (!parsed) {
                std::fprintf(stderr, "the scenario file %s is not JSON\n", path);
                return 2;
            }
            options.scenario = std::move(*parsed);
        } else if (arg == "--keep-alive-requests") {
            if (!parse_number(value(), 1, 1000000, n)) {
                std::fprintf(stderr, "--keep-alive-requests takes a number from 1 to 1000000\n");
                return 2;
            }
            options.keep_alive_requests = static_cast<std::size_t>(n);
        } else if (arg == "--keep-alive-seconds") {
            if (!parse_number(value(), 0, 3600, n)) {
                std::fprintf(stderr, "--keep-alive-seconds takes a number from 0 to 3600\n");
                return 2;
            }
            options.keep_alive_idle_seconds = static_cast<int>(n);
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            usage();
            return 2;
        }
    }

    // Signals are taken by sigwait below; every thread started from here on keeps them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        tandrel::sim::SimServer server(std::move(options));
        const int port = server.start();
        std::printf("LISTENING %d\n", port);
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop_signals, &received);
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tandrel-sim-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
