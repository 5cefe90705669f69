// The JSON client over WinHTTP. A POST always goes on a fresh connection: WinHTTP resends a
// request whose reused connection died before the answer, and the server may have done the work
// already, so a POST is never given the chance to go twice. A GET uses the session's pooled
// connections (a GET of this protocol only reads).
#include "platform/http_client.h"

#include <atomic>

#include "platform/console.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/winhttp_request.h"

namespace tandrel::platform {

nlohmann::json HttpResponse::json() const {
    std::optional<nlohmann::json> value = json_read::parse(body);
    return value ? std::move(*value) : nlohmann::json(nlohmann::json::value_t::discarded);
}

namespace {

std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return "(unreadable address)";
    const auto path_start = url.find_first_of("/?#", scheme_end + 3);
    std::string origin = url.substr(0, path_start);
    if (const auto at = origin.find('@', scheme_end + 3); at != std::string::npos)
        origin.erase(scheme_end + 3, at + 1 - (scheme_end + 3));  // never user:password
    return origin;
}

class WinHttpClient final : public HttpClient {
public:
    explicit WinHttpClient(const HttpClientOptions& options)
        : decompress_(options.compression != HttpCompression::none) {}

    HttpResponse get(const std::string& url, const HttpRequest& request) override {
        return perform("GET", url, request, nullptr);
    }

    HttpResponse post_json(const std::string& url, const nlohmann::ordered_json& body,
                           const HttpRequest& request) override {
        const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return perform("POST", url, request, &text);
    }

private:
    HttpResponse perform(const char* method, const std::string& url, const HttpRequest& request,
                         const std::string* body) {
        HttpResponse response;
        winhttp::Exchange e;
        e.method = method;
        e.url = url;
        e.body = body;
        e.headers.push_back("Accept: application/json");
        if (body) e.headers.push_back("Content-Type: application/json");
        if (request.bearer) e.headers.push_back("Authorization: Bearer " + *request.bearer);
        e.phase_timeout = std::max(request.timeout, std::chrono::milliseconds(1));
        e.deadline = std::chrono::steady_clock::now() + e.phase_timeout;
        e.fresh_connection = body != nullptr;
        e.decompress = decompress_;
        const unsigned interruptions_at_start = process_interruptions();
        bool interrupted = false;
        e.cancelled = [&] { return interrupted = process_interruptions() != interruptions_at_start; };
        bool too_large = false;
        const auto answer = winhttp::perform(e, nullptr, [&](std::string_view data) {
            if (response.body.size() + data.size() > kMaxAnswerBytes) {
                too_large = true;
                return false;
            }
            response.body.append(data);
            return true;
        });
        response.status = answer.status;
        response.error = answer.error;
        response.error_message = answer.error_message;
        if (interrupted) {
            response.error = HttpErrorKind::other;
            response.error_message = "interrupted by the user";
        } else if (too_large) {
            response.error = HttpErrorKind::other;
            response.error_message = "answer larger than " + std::to_string(kMaxAnswerBytes / (1024 * 1024)) +
                                     " MiB; download stopped";
            get_logger("http")->warn("[HTTP] {} answer from {} refused: {}", method, origin_of(url),
                                     response.error_message);
        }
        if (response.error != HttpErrorKind::none) {
            response.status = 0;
            response.body.clear();
        }
        return response;
    }

    bool decompress_;
};

}  // namespace

std::optional<HttpCompression> parse_http_compression(std::string_view text) {
    if (text == "gzip") return HttpCompression::gzip_deflate;
    if (text == "none") return HttpCompression::none;
    if (text == "any") return HttpCompression::any;
    return std::nullopt;
}

std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
    return std::make_unique<WinHttpClient>(options);
}

}  // namespace tandrel::platform
