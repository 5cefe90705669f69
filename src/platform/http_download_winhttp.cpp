// The streamed download over WinHTTP: the time-out bounds each phase and each wait for a piece
// of the answer, so a slow but moving download is never cut.
#include "platform/http_download.h"

#include <algorithm>

#include "platform/winhttp_request.h"

namespace tandrel::platform {

DownloadResult http_download(const std::string& url, const DownloadRequest& request, const DownloadSink& sink) {
    DownloadResult result;
    winhttp::Exchange e;
    e.url = url;
    if (request.bearer) e.headers.push_back("Authorization: Bearer " + *request.bearer);
    e.phase_timeout = std::max(request.timeout, std::chrono::milliseconds(1));
    e.https_only = request.https_only;

    const std::size_t size = std::max<std::size_t>(1, request.chunk_size);
    DownloadStart start;
    std::string pending;
    bool too_large = false;
    auto hand_out = [&](std::string_view chunk) {
        if (!sink(start, chunk)) {
            result.stopped_by_sink = true;
            return false;
        }
        result.received += chunk.size();
        return true;
    };
    const auto answer = winhttp::perform(
        e,
        [&](const winhttp::Answer& head) {
            result.status = head.status;
            if (head.status != 200) return false;  // the body of any other status is dropped
            start.content_length = head.content_length;
            result.content_length = head.content_length;
            return true;
        },
        [&](std::string_view data) {
            if (result.received + pending.size() + data.size() > request.max_bytes) {
                too_large = true;
                return false;
            }
            while (!data.empty()) {
                const std::size_t n = std::min(size - pending.size(), data.size());
                pending.append(data.substr(0, n));
                data.remove_prefix(n);
                if (pending.size() == size) {
                    if (!hand_out(pending)) return false;
                    pending.clear();
                }
            }
            return true;
        });
    result.status = answer.status;
    if (result.stopped_by_sink) return result;
    if (too_large) {
        result.error = HttpErrorKind::other;
        result.error_message = "the download is larger than the accepted limit";
        return result;
    }
    if (answer.error != HttpErrorKind::none) {
        result.error = answer.error;
        result.error_message = answer.error_message;
        return result;
    }
    if (result.status == 200 && !pending.empty() && !hand_out(pending)) return result;
    if (result.status == 200 && result.content_length && result.received != *result.content_length) {
        result.error = HttpErrorKind::connection;
        result.error_message = "the transfer ended before the stated length";
    }
    return result;
}

}  // namespace tandrel::platform
