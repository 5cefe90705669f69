// The client's decoder over a recorded stream, as a process of its own, for the whole-process
// comparison (tws_decode_process_bench): the recording read in socket-sized chunks through the
// frame decoder and every message decoded as the connection decodes it (as the npm client
// decodes each into an event); with --apply each is also applied to a session state.
//
//   tws_decode_stream STREAM.gz MESSAGES [--apply]
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tws/messages.h"
#include "tws/session_sink.h"
#include "tws/session_state.h"
#include "tws/versions.h"
#include "tws/wire.h"

using namespace tandrel::tws;

namespace {

std::string read_gzip(const char* path) {
    gzFile file = gzopen(path, "rb");
    if (file == nullptr) return {};
    std::string out;
    char buf[65536];
    int n = 0;
    while ((n = gzread(file, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    gzclose(file);
    return out;
}

}  // namespace

// Counts what it is handed and keeps nothing: the decoding alone.
class CountingSink final : public msg::FrameSink {
public:
    void message(msg::Message&& m) override {
        if (std::holds_alternative<msg::Unknown>(m)) ++unknown;
    }
    void tick(const msg::TickPrice&) override {}
    void tick(const msg::TickSize&) override {}
    void tick(const msg::TickGeneric&) override {}
    void account_line(const msg::AccountLineView&) override {}
    void order_status(const msg::OrderStatusView&) override {}
    void execution(const msg::ExecutionView&) override {}
    void commission_report(const msg::CommissionReportView&) override {}
    void tick_string(const msg::TickStringView&) override {}
    long unknown = 0;
};

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "--apply")) {
        std::fprintf(stderr, "usage: tws_decode_stream STREAM.gz MESSAGES [--apply]\n");
        return 2;
    }
    const bool apply = argc == 4;
    const std::string recording = read_gzip(argv[1]);
    const long wanted = std::atol(argv[2]);
    if (recording.empty() || wanted <= 0) {
        std::fprintf(stderr, "tws_decode_stream: cannot read %s\n", argv[1]);
        return 1;
    }
    const ServerFeatures features(kMaxServerVersion);
    SessionState session;
    session.set_client_id(1);
    for (int req = 101; req <= 106; ++req) session.begin_ticker(req, Contract::stock("AAPL"));
    session.begin_account_summary(9001);
    ApplyToSession to_session(session);
    CountingSink counting;
    msg::FrameSink& sink = apply ? static_cast<msg::FrameSink&>(to_session) : counting;
    long messages = 0, errors = 0;
    constexpr std::size_t kChunk = 65536;
    while (messages < wanted) {
        FrameDecoder decoder;
        for (std::size_t at = 0; at < recording.size() && messages < wanted; at += kChunk) {
            // As the connection reads its socket: frames straight out of each chunk.
            decoder.feed_frames(recording.data() + at, std::min(kChunk, recording.size() - at),
                                [&](std::string_view payload) {
                                    try {
                                        msg::decode_frame(payload, features, sink);
                                    } catch (const DecodeError&) {
                                        ++errors;
                                    }
                                    return ++messages < wanted;
                                });
        }
    }
    std::printf("decoded %ld messages, %llu applied, %ld unknown, %ld errors\n", messages,
                static_cast<unsigned long long>(session.messages_applied()), counting.unknown, errors);
    return errors == 0 && counting.unknown == 0 ? 0 : 1;
}
