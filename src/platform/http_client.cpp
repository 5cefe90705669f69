#include "platform/http_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "platform/console.h"
#include "platform/curl_common.h"
#include "platform/json_read.h"
#include "platform/log.h"

namespace tandrel::platform {

nlohmann::json HttpResponse::json() const {
    std::optional<nlohmann::json> value = json_read::parse(body);
    return value ? std::move(*value) : nlohmann::json(nlohmann::json::value_t::discarded);
}

namespace {

// Idle easy handles kept for reuse; each keeps its own open connections.
constexpr std::size_t kMaxIdleHandles = 8;
// A POST reuses a connection idle for less than this many whole seconds plus one (libcurl
// counts whole seconds): short enough to stay under the idle time-out of common servers.
constexpr long kPostMaxIdleSeconds = 1;

// What one call saw of its attempts: libcurl may start a second one on its own.
struct Transfer {
    std::string* body;
    bool refuse_resend = false;  // POST: a second send without an answer to the first fails
    int sends = 0;               // requests libcurl was about to send
    bool answer_seen = false;    // a byte of an answer to the last send arrived
    bool resend_refused = false;
    bool too_large = false;
    unsigned interruptions_at_start = process_interruptions();
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body->size() + n > kMaxAnswerBytes) {
        t->too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    t->body->append(data, n);
    return n;
}

// libcurl asks about once a second, and more often while data flows: a Ctrl+C during the call
// ends it.
int abort_when_interrupted(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return process_interruptions() != static_cast<Transfer*>(user)->interruptions_at_start ? 1 : 0;
}

size_t read_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->answer_seen = true;
    return size * count;
}

// Called before every request libcurl sends in one call: the first, each redirect (after an
// answer) and its own resend after a reused connection died (with no answer at all).
int before_send(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (t->refuse_resend && t->sends > 0 && !t->answer_seen) {
        t->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    ++t->sends;
    t->answer_seen = false;
    return CURL_PREREQFUNC_OK;
}

// "http://host:port" of a URL, for logs: paths and queries may carry a token.
std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return "(unreadable address)";
    const auto path_start = url.find_first_of("/?#", scheme_end + 3);
    std::string origin = url.substr(0, path_start);
    if (const auto at = origin.find('@', scheme_end + 3); at != std::string::npos)
        origin.erase(scheme_end + 3, at + 1 - (scheme_end + 3));  // never user:password
    return origin;
}

// The Accept-Encoding value libcurl is given: nullptr sends none, "" every encoding it knows.
const char* accept_encoding(HttpCompression compression) {
    switch (compression) {
        case HttpCompression::none: return nullptr;
        case HttpCompression::gzip_deflate: return "gzip, deflate";
        case HttpCompression::any: return "";
    }
    return nullptr;
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(const HttpClientOptions& options)
        : accept_encoding_(accept_encoding(options.compression)) {
        share_ = curl_share_init();
        if (share_) {
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock_share);
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock_share);
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }

    ~CurlHttpClient() override {
        for (CURL* h : idle_) curl_easy_cleanup(h);
        if (share_) curl_share_cleanup(share_);
    }

    std::uint64_t connections_opened() const override { return connections_opened_.load(); }

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpResponse get(const std::string& url, const HttpRequest& request) override {
        return perform(url, request, nullptr);
    }

    HttpResponse post_json(const std::string& url, const nlohmann::ordered_json& body,
                           const HttpRequest& request) override {
        // Replacement of invalid UTF-8 keeps a stray byte in outside data from failing the call.
        const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return perform(url, request, &text);
    }

private:
    HttpResponse perform(const std::string& url, const HttpRequest& request,
                         const std::string* post_body) {
        HttpResponse response;
        CURL* h = acquire();
        if (!h) {
            response.error = HttpErrorKind::other;
            response.error_message = "could not create an HTTP handle";
            return response;
        }

        std::array<char, CURL_ERROR_SIZE> error_buffer{};
        Transfer transfer{&response.body};
        transfer.refuse_resend = post_body != nullptr;
        CurlHeaderList headers;
        headers.add("Accept: application/json");
        if (post_body) {
            headers.add("Content-Type: application/json");
            // No "Expect: 100-continue" (libcurl's choice for bodies over 1 kB): it costs a round
            // trip, or a wait of up to a second on a server that does not answer it.
            headers.add("Expect:");
        }
        if (request.bearer) headers.add("Authorization: Bearer " + *request.bearer);

        const long timeout_ms = std::max<long>(1, static_cast<long>(request.timeout.count()));
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, accept_encoding_);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_send);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_when_interrupted);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        // An announced length over the limit is refused before the body is read.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_);
        if (post_body) {
            curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kPostMaxIdleSeconds);
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(post_body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->c_str());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        const CURLcode code = curl_easy_perform(h);
        long connects = 0;
        if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
            connections_opened_ += static_cast<std::uint64_t>(connects);
        }
        if (code == CURLE_OK) {
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        } else {
            response.error = http_error_kind(code);
            response.status = 0;
            response.body.clear();
            if (transfer.resend_refused) {
                response.error = HttpErrorKind::connection;
                response.error_message =
                    "the connection closed before any answer; the request is not sent again "
                    "(the server may have received it)";
            } else if (code == CURLE_ABORTED_BY_CALLBACK) {
                response.error = HttpErrorKind::other;
                response.error_message = "interrupted by the user";
            } else if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
                response.error = HttpErrorKind::other;
                response.error_message = "answer larger than " + std::to_string(kMaxAnswerBytes / (1024 * 1024)) +
                                         " MiB; download stopped";
                get_logger("http")->warn("[HTTP] {} answer from {} refused: {}", post_body ? "POST" : "GET",
                                         origin_of(url), response.error_message);
            } else {
                response.error_message = curl_easy_strerror(code);
                if (error_buffer[0] != '\0') {
                    response.error_message += ": ";
                    response.error_message += error_buffer.data();
                }
            }
        }
        // Nothing of this request may outlive it inside the handle.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        release(h);
        return response;
    }

    // An idle handle (its connections still open) or a new one. reset() clears the options of
    // the previous request but keeps the connection and DNS caches.
    CURL* acquire() {
        {
            std::lock_guard lock(pool_mutex_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();
                idle_.pop_back();
                curl_easy_reset(h);
                return h;
            }
        }
        return curl_easy_init();
    }

    void release(CURL* h) {
        {
            std::lock_guard lock(pool_mutex_);
            if (idle_.size() < kMaxIdleHandles) {
                idle_.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlHttpClient*>(user)->share_mutex(data).lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlHttpClient*>(user)->share_mutex(data).unlock();
    }
    std::mutex& share_mutex(curl_lock_data data) {
        const auto i = static_cast<std::size_t>(data);
        return share_mutexes_[i < share_mutexes_.size() ? i : 0];
    }

    const char* accept_encoding_;
    std::atomic<std::uint64_t> connections_opened_{0};
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_mutexes_;
    std::mutex pool_mutex_;
    std::vector<CURL*> idle_;  // most recently used last, so a lone caller keeps its connection
};

}  // namespace

std::optional<HttpCompression> parse_http_compression(std::string_view text) {
    if (text == "gzip") return HttpCompression::gzip_deflate;
    if (text == "none") return HttpCompression::none;
    if (text == "any") return HttpCompression::any;
    return std::nullopt;
}

std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
    curl_global_init_once();
    return std::make_unique<CurlHttpClient>(options);
}

}  // namespace tandrel::platform
