// Decoding mixed streams of server messages as the connection does: frames out of a byte
// buffer, then decode_frame, and, in the third benchmark, applying each message to the
// session state too. Two streams: "built" (ticks, order status, open orders, portfolio lines
// written here) and "recorded" (bench/data/tws_stream.bin.gz, recorded from the TWS simulator
// by tws_stream_recorder: the stream the whole-process comparison with the npm client uses).
// Each is measured against its own floor: frames split into fields, nothing read.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tws/messages.h"
#include "tws/session_sink.h"
#include "tws/session_state.h"
#include "tws/wire.h"

using namespace tandrel::tws;

namespace {

std::string frame(const std::vector<std::string>& fields) {
    FieldWriter w;
    for (const auto& f : fields) w.add_string(f);
    return w.frame();
}

std::vector<std::string> open_order_fields(int id) {
    std::vector<std::string> f = {"5", std::to_string(id), "265598", "AAPL", "STK", "", "0", "", "", "SMART",
                                  "USD", "AAPL", "NMS", "BUY", "100", "LMT", "187.5", "0", "DAY", "",
                                  "DU123456", "", "0", "sig-1", "2", "1376098375", "0", "0", "0", "", "",
                                  "", "", "", "", "", "", "", "", "0", "", "-1", "0", "", "", "", "", "",
                                  "2147483647", "0", "0", "0", "", "3", "0", "0", "", "0", "0", "", "0",
                                  "None", "", "0", "", "", "", "", "0", "0", "", "0", "0", "", "", "", "",
                                  "", "0", "0", "0", "", "", "", "", "0", "", "IB", "0", "0", "", "0",
                                  "0", "Submitted", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                  "0", "0", "0", "None", "", "", "", "", "", "", "0", "", "", "", "", "1",
                                  "0", "0", "0", "", "", "0", "", "", "", "", "", "", "0", "", "0", "",
                                  ""};
    return f;
}

// 100 messages: 70 ticks, 10 order status, 5 open orders, 15 portfolio lines.
std::string recorded_stream(int repeat) {
    std::string stream;
    for (int r = 0; r < repeat; ++r) {
        for (int i = 0; i < 100; ++i) {
            const int kind = i % 20;
            if (kind < 14) {
                const bool price = kind % 2 == 0;
                stream += price ? frame({"1", "3", "44", std::to_string(1 + kind % 3), std::to_string(187.0 + i * 0.01), "200", "1"})
                                : frame({"2", "6", "44", kind % 4 == 1 ? "0" : "8", std::to_string(100 + i)});
            } else if (kind < 16) {
                stream += frame({"3", std::to_string(17 + i), "Submitted", "3", "7", "187.31", "1376098375", "0",
                                 "187.31", "2", "", "0"});
            } else if (kind == 16) {
                stream += frame(open_order_fields(17 + i));
            } else {
                stream += frame({"7", "8", std::to_string(265598 + i), "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD",
                                 "AAPL", "NMS", "10", "190.5", "1905", "185", "55", "0", "DU123456"});
            }
        }
    }
    return stream;
}

std::string read_recording() {
    const std::string path = std::string(TANDREL_SOURCE_DIR) + "/bench/data/tws_stream.bin.gz";
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::string out;
    char buf[65536];
    int n = 0;
    while ((n = gzread(file, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    gzclose(file);
    return out;
}

// The stream a benchmark reads: range(0) 0 is the built one, 1 the recording.
const std::string& stream_for(const benchmark::State& state) {
    static const std::string built = recorded_stream(100);  // 10,000 messages
    static const std::string recording = read_recording();  // 20,000 messages
    return state.range(0) == 0 ? built : recording;
}

void label_stream(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "built" : "recorded");
    if (stream_for(state).empty()) state.SkipWithError("bench/data/tws_stream.bin.gz not readable");
}

// The floor: frames out of the buffer and every payload split into its fields, nothing read.
void BM_SplitFramesFloor(benchmark::State& state) {
    label_stream(state);
    const std::string& stream = stream_for(state);
    std::int64_t messages = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        std::string_view payload;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            decoder.feed(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
            while (decoder.next(payload) == FrameDecoder::Status::frame) {
                FieldReader r(payload);
                while (!r.at_end()) {
                    auto field = r.next_string();
                    benchmark::DoNotOptimize(field);
                }
                ++messages;
            }
        }
    }
    state.SetItemsProcessed(messages);
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitFramesFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same split with std::memchr looking for each field's NUL, the usual way of splitting such
// a payload: a second, reader-independent reference.
void BM_SplitFramesMemchr(benchmark::State& state) {
    label_stream(state);
    const std::string& stream = stream_for(state);
    std::int64_t messages = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        std::string_view payload;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            decoder.feed(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
            while (decoder.next(payload) == FrameDecoder::Status::frame) {
                const char* p = payload.data();
                const char* const end = p + payload.size();
                while (p < end) {
                    const auto* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
                    if (nul == nullptr) break;
                    std::string_view field(p, static_cast<std::size_t>(nul - p));
                    benchmark::DoNotOptimize(field);
                    p = nul + 1;
                }
                ++messages;
            }
        }
    }
    state.SetItemsProcessed(messages);
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitFramesMemchr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keeps what a frame decodes to from being optimised away, and drops it.
class DiscardingSink final : public msg::FrameSink {
public:
    void message(msg::Message&& m) override { benchmark::DoNotOptimize(m); }
    void tick(const msg::TickPrice& tick) override { benchmark::DoNotOptimize(&tick); }
    void tick(const msg::TickSize& tick) override { benchmark::DoNotOptimize(&tick); }
    void tick(const msg::TickGeneric& tick) override { benchmark::DoNotOptimize(&tick); }
    void account_line(const msg::AccountLineView& line) override { benchmark::DoNotOptimize(&line); }
    void order_status(const msg::OrderStatusView& status) override { benchmark::DoNotOptimize(&status); }
    void execution(const msg::ExecutionView& execution) override { benchmark::DoNotOptimize(&execution); }
    void commission_report(const msg::CommissionReportView& report) override { benchmark::DoNotOptimize(&report); }
    void tick_string(const msg::TickStringView& tick) override { benchmark::DoNotOptimize(&tick); }
};

void BM_DecodeMixedStream(benchmark::State& state) {
    label_stream(state);
    const std::string& stream = stream_for(state);
    const ServerFeatures features(193);
    DiscardingSink sink;
    std::int64_t messages = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        std::string_view payload;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            decoder.feed(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
            while (decoder.next(payload) == FrameDecoder::Status::frame) {
                msg::decode_frame(payload, features, sink);
                ++messages;
            }
        }
    }
    state.SetItemsProcessed(messages);
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMixedStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeAndApplyMixedStream(benchmark::State& state) {
    label_stream(state);
    const std::string& stream = stream_for(state);
    const ServerFeatures features(193);
    std::int64_t messages = 0;
    for (auto _ : state) {
        SessionState session;
        session.set_client_id(2);
        session.begin_ticker(44, Contract::stock("AAPL"));
        for (int req = 101; req <= 106; ++req) session.begin_ticker(req, Contract::stock("AAPL"));
        session.begin_account_summary(9001);
        ApplyToSession sink(session);
        FrameDecoder decoder;
        std::string_view payload;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            decoder.feed(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
            while (decoder.next(payload) == FrameDecoder::Status::frame) {
                msg::decode_frame(payload, features, sink);
                ++messages;
            }
        }
        benchmark::DoNotOptimize(session.messages_applied());
    }
    state.SetItemsProcessed(messages);
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndApplyMixedStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Prints the goals' ratios from the figures of this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The least CPU time of the repetitions: the machine's other load only adds.
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            const double cpu = run.GetAdjustedCPUTime();
            auto [it, fresh] = cpu_ns_.try_emplace(key, cpu);
            if (!fresh) it->second = std::min(it->second, cpu);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* stream : {"0", "1"}) {
            for (const char* floor_name : {"BM_SplitFramesFloor", "BM_SplitFramesMemchr"}) {
                const auto floor = cpu_ns_.find(std::string(floor_name) + "/" + stream);
                if (floor == cpu_ns_.end()) continue;
                for (const char* name : {"BM_DecodeMixedStream", "BM_DecodeAndApplyMixedStream"}) {
                    const auto it = cpu_ns_.find(std::string(name) + "/" + stream);
                    if (it == cpu_ns_.end()) continue;
                    const double ratio = it->second / floor->second;
                    std::printf("%-28s %-8s %5.2fx the floor of %-24s (target <= 2.00x): %s\n", name,
                                stream[0] == '0' ? "built" : "recorded", ratio,
                                std::string_view(floor_name).ends_with("Floor") ? "the reader's own split" : "a split with memchr",
                                ratio <= 2.0 ? "met" : "NOT met");
                }
            }
        }
    }

private:
    std::map<std::string, double> cpu_ns_;
};

}  // namespace

int main(int argc, char** argv) {
    // Five repetitions unless told otherwise: the ratios use the best of them.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string_view(a).starts_with("--benchmark_repetitions");
        })) {
        args.push_back(repetitions.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    argc = count;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
