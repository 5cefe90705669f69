// The client's decoder and the npm TWS client (@stoqey/ib, the interop tests' peer) decoding the
// same recorded stream as processes: wall time and CPU time of each, read from one run.
//
// The recording (bench/data/tws_stream.bin.gz, 20,000 messages recorded from the TWS simulator
// by tws_stream_recorder) is replayed 100 times: 2,000,000 messages.
//
//   tws_decode_process_bench [--messages=N]   (other arguments, meant for Google Benchmark, are ignored)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    bool ok = false;
    double wall_s = 0;
    double cpu_s = 0;  // user + system
    long max_rss_kib = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Outcome run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome out;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return out;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return out;
    out.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    out.max_rss_kib = usage.ru_maxrss;
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string messages = "2000000";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--messages=", 0) == 0) messages = arg.substr(11);
    }
    if (std::atol(messages.c_str()) <= 0) {
        std::fprintf(stderr, "--messages takes a positive number\n");
        return 2;
    }
    const std::string source = TANDREL_SOURCE_DIR;
    const std::string stream = source + "/bench/data/tws_stream.bin.gz";
    const std::string modules = source + "/tests/interop/node_modules";
    const char* node = std::getenv("NODE");

    std::printf("Decoding %s messages of %s, one process each, best of 3 rounds\n", messages.c_str(),
                stream.c_str());
    const std::string decoder = std::string(TANDREL_BENCH_TOOLS_DIR) + "/tws_decode_stream";
    // Three rounds, the three processes in turn; each keeps its best round (the machine's other
    // load only adds time).
    Outcome ours, ours_applied, npm;
    const auto keep_best = [](Outcome& best, const Outcome& o, int round) {
        const bool ok = o.ok && (round == 0 || best.ok);
        if (round == 0 || o.cpu_s < best.cpu_s) best = o;
        best.ok = ok;
    };
    for (int round = 0; round < 3; ++round) {
        keep_best(ours, run({decoder, stream, messages}), round);
        keep_best(ours_applied, run({decoder, stream, messages, "--apply"}), round);
        keep_best(npm, run({node != nullptr ? node : "node", source + "/bench/npm_decode_stream.js", modules,
                            stream, messages}),
                  round);
    }
    const double count = std::atof(messages.c_str());
    std::printf("%-22s %10s %10s %14s %10s\n", "", "wall s", "CPU s", "msg/s (CPU)", "max RSS MB");
    const auto row = [&](const char* name, const Outcome& o) {
        std::printf("%-22s %10.3f %10.3f %14.0f %10.1f%s\n", name, o.wall_s, o.cpu_s, count / o.cpu_s,
                    static_cast<double>(o.max_rss_kib) / 1024.0, o.ok ? "" : "   FAILED");
    };
    row("tandrel decode", ours);
    row("tandrel decode+apply", ours_applied);
    row("npm @stoqey/ib decode", npm);
    if (!ours.ok || !ours_applied.ok || !npm.ok) return 1;
    const double wall_ratio = npm.wall_s / ours.wall_s;
    const double cpu_ratio = npm.cpu_s / ours.cpu_s;
    std::printf("decode, npm / tandrel:                    wall %5.1fx, CPU %5.1fx (target >= 20x): %s\n",
                wall_ratio, cpu_ratio, wall_ratio >= 20.0 && cpu_ratio >= 20.0 ? "met" : "NOT met");
    std::printf("decode+apply to the session, npm / tandrel: wall %5.1fx, CPU %5.1fx\n",
                npm.wall_s / ours_applied.wall_s, npm.cpu_s / ours_applied.cpu_s);
    return 0;
}
