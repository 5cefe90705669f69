#include "platform/http_download.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <curl/curl.h>

#include "platform/curl_common.h"

namespace tandrel::platform {
namespace {

struct DownloadTransfer {
    CURL* handle;
    const DownloadRequest& request;
    const DownloadSink& sink;
    DownloadResult& result;
    std::string pending;  // bytes not yet handed out as a whole chunk
    bool started = false;
    bool refused_status = false;  // not a 200: the body is dropped
    bool too_large = false;
    DownloadStart start;

    bool hand_out(std::string_view chunk) {
        if (!sink(start, chunk)) {
            result.stopped_by_sink = true;
            return false;
        }
        result.received += chunk.size();
        return true;
    }

    bool begin() {
        started = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            refused_status = true;
            return true;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) start.content_length = static_cast<std::uint64_t>(length);
        result.content_length = start.content_length;
        return true;
    }

    bool take(std::string_view data) {
        if (!started && !begin()) return false;
        if (refused_status) return true;
        if (result.received + pending.size() + data.size() > request.max_bytes) {
            too_large = true;
            return false;
        }
        const std::size_t size = std::max<std::size_t>(1, request.chunk_size);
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
    }
};

size_t write_download_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<DownloadTransfer*>(user);
    const size_t n = size * count;
    return transfer->take(std::string_view(data, n)) ? n : 0;
}

}  // namespace

DownloadResult http_download(const std::string& url, const DownloadRequest& request, const DownloadSink& sink) {
    curl_global_init_once();

    DownloadResult result;
    CURL* h = curl_easy_init();
    if (!h) {
        result.error = HttpErrorKind::other;
        result.error_message = "could not create an HTTP handle";
        return result;
    }
    DownloadTransfer transfer{h, request, sink, result, {}, false, false, false, {}};
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CurlHeaderList headers;
    if (request.bearer) headers.add("Authorization: Bearer " + *request.bearer);

    const long timeout_ms = std::max<long>(1, static_cast<long>(request.timeout.count()));
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // "No byte for the time-out" ends the transfer, whatever its phase.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, (timeout_ms + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_download_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    if (code == CURLE_OK && !transfer.pending.empty() && !transfer.refused_status) {
        transfer.hand_out(transfer.pending);
    }
    if (code != CURLE_OK && !result.stopped_by_sink) {
        result.error = http_error_kind(code);
        if (transfer.too_large) {
            result.error = HttpErrorKind::other;
            result.error_message = "the download is larger than the accepted limit";
        } else {
            result.error_message = curl_easy_strerror(code);
            if (error_buffer[0] != '\0') {
                result.error_message += ": ";
                result.error_message += error_buffer.data();
            }
        }
    }
    curl_easy_cleanup(h);
    return result;
}

}  // namespace tandrel::platform
