// Decoding a recorded mixed stream of server messages (ticks, order status, open orders,
// portfolio lines) as the connection does: frames out of a byte buffer, then decode_message,
// and, in the second benchmark, applying each message to the session state too.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
