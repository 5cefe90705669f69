#pragma once
// A streamed HTTP GET: the body goes to the caller piece by piece instead of into memory, for
// downloads too large to hold (the self-update's new executable). Never throws.
//
//     DownloadRequest request;               // 120 s, chunks of 8,192 bytes
//     auto result = http_download(url, request, [&](const DownloadStart& start, std::string_view chunk) {
//         return write(chunk);               // false stops the transfer
//     });
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace tandrel::platform {

struct DownloadRequest {
    // Limit of the connection set-up and of any stretch without a byte of the answer; a slow
    // but moving download is never cut.
    std::chrono::milliseconds timeout{120000};
    std::optional<std::string> bearer;  // "Authorization: Bearer <token>" when set
    bool https_only = false;            // refuse plain http, also on redirects
    std::size_t chunk_size = 8192;      // every chunk has this size except the last
    std::uint64_t max_bytes = 512ull * 1024 * 1024;  // a longer body is refused
};

// What is known when the first chunk arrives.
struct DownloadStart {
    std::optional<std::uint64_t> content_length;  // none when the answer does not state it
};

struct DownloadResult {
    long status = 0;  // 0 when no answer arrived
    HttpErrorKind error = HttpErrorKind::none;
    std::string error_message;                    // for logs, when error != none
    std::uint64_t received = 0;                   // body bytes handed to the sink
    std::optional<std::uint64_t> content_length;  // as the answer stated it
    bool stopped_by_sink = false;                 // the sink returned false
    // The whole body of a 200 answer reached the sink.
    bool complete() const { return error == HttpErrorKind::none && status == 200 && !stopped_by_sink; }
};

// The sink sees the body of a 200 answer only, in order; the body of any other status is
// dropped. A transfer that ends early (time-out, connection lost, fewer bytes than stated)
// comes back with an error.
using DownloadSink = std::function<bool(const DownloadStart& start, std::string_view chunk)>;

DownloadResult http_download(const std::string& url, const DownloadRequest& request, const DownloadSink& sink);

}  // namespace tandrel::platform
