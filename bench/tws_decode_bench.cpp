// Decoding a recorded mixed stream of server messages (ticks, order status, open orders,
// portfolio lines) as the connection does: frames out of a byte buffer, then decode_message,
// and, in the second benchmark, applying each message to the session state too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tws/messages.h"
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

// The floor: frames out of the buffer and every payload split into its fields, nothing read.
void BM_SplitFramesFloor(benchmark::State& state) {
    const std::string stream = recorded_stream(100);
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
BENCHMARK(BM_SplitFramesFloor)->Unit(benchmark::kMillisecond);

void BM_DecodeMixedStream(benchmark::State& state) {
    const std::string stream = recorded_stream(100);  // 10,000 messages
    const ServerFeatures features(193);
    std::int64_t messages = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        std::string_view payload;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            decoder.feed(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
            while (decoder.next(payload) == FrameDecoder::Status::frame) {
                auto m = msg::decode_message(payload, features);
                benchmark::DoNotOptimize(m);
                ++messages;
            }
        }
    }
    state.SetItemsProcessed(messages);
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMixedStream)->Unit(benchmark::kMillisecond);

void BM_DecodeAndApplyMixedStream(benchmark::State& state) {
    const std::string stream = recorded_stream(100);
    const ServerFeatures features(193);
    std::int64_t messages = 0;
    for (auto _ : state) {
        SessionState session;
        session.set_client_id(2);
        session.begin_ticker(44, Contract::stock("AAPL"));
        FrameDecoder decoder;
        std::string_view payload;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            decoder.feed(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
            while (decoder.next(payload) == FrameDecoder::Status::frame) {
                session.apply(msg::decode_message(payload, features));
                ++messages;
            }
        }
        benchmark::DoNotOptimize(session.messages_applied());
    }
    state.SetItemsProcessed(messages);
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndApplyMixedStream)->Unit(benchmark::kMillisecond);

// Prints the goals' ratios from the figures of this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The least CPU time of the repetitions: the machine's other load only adds.
            const std::string name = run.run_name.function_name;
            const double cpu = run.GetAdjustedCPUTime();
            auto [it, fresh] = cpu_ns_.try_emplace(name, cpu);
            if (!fresh) it->second = std::min(it->second, cpu);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto floor = cpu_ns_.find("BM_SplitFramesFloor");
        if (floor == cpu_ns_.end()) return;
        for (const char* name : {"BM_DecodeMixedStream", "BM_DecodeAndApplyMixedStream"}) {
            const auto it = cpu_ns_.find(name);
            if (it == cpu_ns_.end()) continue;
            std::printf("%-30s %.2fx the frame-splitting floor (target <= 2.00x)\n", name,
                        it->second / floor->second);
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
