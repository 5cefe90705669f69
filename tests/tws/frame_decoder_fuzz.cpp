// libFuzzer target: an arbitrary byte stream from the server. The first byte picks the server
// version, the second the size of the chunks the stream arrives in (its low seven bits) and how
// they are fed (its high bit: feed() and next(), or feed_frames() as the connection does); the
// rest is the stream.
// Every frame is decoded and applied to a session state (through decode_frame() or
// decode_message()). Nothing may crash, read out of bounds or loop; unreadable messages raise
// DecodeError only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tws/messages.h"
#include "tws/session_sink.h"
#include "tws/session_state.h"
#include "tws/versions.h"
#include "tws/wire.h"

using namespace tandrel::tws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const ServerFeatures features(kMinServerVersion + data[0] % (kMaxServerVersion - kMinServerVersion + 1));
    const std::size_t chunk = 1 + (data[1] & 0x7f);
    const bool straight = (data[1] & 0x80) != 0;
    const auto* bytes = reinterpret_cast<const char*>(data + 2);
    const std::size_t length = size - 2;

    FrameDecoder decoder(1 << 20);
    SessionState state;
    state.set_client_id(1);
    state.begin_ticker(1, Contract::stock("AAPL"));
    state.begin_history(2);
    state.begin_contract_details(3);
    state.begin_account_summary(4);
    // Fed as the connection feeds, frames go through decode_frame() as the connection decodes
    // them; fed the other way, through decode_message().
    ApplyToSession sink(state);
    const auto apply = [&](std::string_view payload) {
        try {
            if (straight) {
                msg::decode_frame(payload, features, sink);
            } else {
                state.apply(msg::decode_message(payload, features));
            }
        } catch (const DecodeError&) {
        }
        return true;
    };
    for (std::size_t at = 0; at < length; at += chunk) {
        if (straight) {
            if (!decoder.feed_frames(bytes + at, std::min(chunk, length - at), apply)) return 0;
            continue;
        }
        decoder.feed(bytes + at, std::min(chunk, length - at));
        std::string_view payload;
        FrameDecoder::Status status;
        while ((status = decoder.next(payload)) == FrameDecoder::Status::frame) apply(payload);
        if (status == FrameDecoder::Status::bad_length) return 0;
    }
    // Read back what the state holds, as a caller would.
    (void)state.positions();
    (void)state.portfolio();
    (void)state.open_trades();
    if (const Ticker* t = state.ticker(1)) (void)t->market_price();
    return 0;
}
