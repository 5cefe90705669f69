// The client's decoder over a recorded stream, as a process of its own, for the whole-process
// comparison (tws_decode_process_bench): the recording read in socket-sized chunks through the
// frame decoder and every message decoded into its record (as the npm client decodes each into
// an event); with --apply each record is also applied to a session state, as the connection does.
//
//   tws_decode_stream STREAM.gz MESSAGES [--apply]
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tws/messages.h"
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
    long messages = 0, errors = 0, unknown = 0;
    constexpr std::size_t kChunk = 65536;
    while (messages < wanted) {
        FrameDecoder decoder;
        for (std::size_t at = 0; at < recording.size() && messages < wanted; at += kChunk) {
            // As the connection reads its socket: frames straight out of each chunk.
            decoder.feed_frames(recording.data() + at, std::min(kChunk, recording.size() - at),
                                [&](std::string_view payload) {
                                    try {
                                        auto m = msg::decode_message(payload, features);
                                        if (apply) session.apply(std::move(m));
                                        else if (std::holds_alternative<msg::Unknown>(m)) ++unknown;
                                    } catch (const DecodeError&) {
                                        ++errors;
                                    }
                                    return ++messages < wanted;
                                });
        }
    }
    std::printf("decoded %ld messages, %llu applied, %ld unknown, %ld errors\n", messages,
                static_cast<unsigned long long>(session.messages_applied()), unknown, errors);
    return errors == 0 && unknown == 0 ? 0 : 1;
}
