#pragma once
// A small HTTP client for JSON calls: per-request time-out, optional bearer, TLS verified,
// connections reused. Never throws: the result tells what happened.
//
// Resending. The client never sends a POST twice by itself: libcurl would silently resend a
// request whose reused connection died before any byte of an answer, although the server may
// have done the work (a report, a notice or a mark arriving twice). Such a POST fails with
// HttpErrorKind::connection instead, and the caller's own retry rule decides. A POST reuses only
// a connection used within the last second or so, so that a keep-alive connection the server
// closed while idle is seldom the one it is written to. A GET keeps libcurl's single resend on a
// fresh connection: the GETs of this protocol only read, so one arriving twice changes nothing,
// and the resend hides the common case of a keep-alive connection closed by the server just as
// it was reused (the poller's GETs run on reused connections).
//
// Size. An answer over kMaxAnswerBytes (after decompression) is refused while it downloads, not
// after: the call fails with HttpErrorKind::other and one log line. The time-out of the request
// bounds the whole call, a slow answer included.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandrel::platform {

enum class HttpErrorKind { none, timeout, connection, other };

// The largest answer read. The signal server's answers are a few kB; 4 MiB still holds some
// twenty thousand signals in one poll.
inline constexpr std::size_t kMaxAnswerBytes = 4u * 1024u * 1024u;

struct HttpResponse {
    long status = 0;                          // 0 when no answer arrived
    std::string body;
    HttpErrorKind error = HttpErrorKind::none;
    std::string error_message;               // human text for logs when error != none

    bool answered() const { return error == HttpErrorKind::none; }
    // The body as JSON; a discarded (is_discarded()) value when the body is not JSON or nests
    // deeper than json_read::kMaxDepth.
    nlohmann::json json() const;
};

struct HttpRequest {
    std::chrono::milliseconds timeout{10000};
    std::optional<std::string> bearer;  // sends "Authorization: Bearer <token>" when set
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse get(const std::string& url, const HttpRequest& request) = 0;
    virtual HttpResponse post_json(const std::string& url, const nlohmann::ordered_json& body,
                                   const HttpRequest& request) = 0;
    // Connections opened so far (new TCP connections, not reused ones); 0 when not counted.
    virtual std::uint64_t connections_opened() const { return 0; }
};

// Compression the client asks for. gzip and deflate cost little to decode (zlib); brotli
// costs several times more CPU per answer for a few bytes less on answers of a few kB.
enum class HttpCompression {
    none,          // no Accept-Encoding: answers come uncompressed
    gzip_deflate,  // "Accept-Encoding: gzip, deflate" (the default)
    any,           // every encoding libcurl was built with (gzip, deflate, br, zstd, ...)
};

struct HttpClientOptions {
    HttpCompression compression = HttpCompression::gzip_deflate;
};

// Reads a compression setting: "gzip" (gzip and deflate), "none" or "any"; nullopt otherwise.
std::optional<HttpCompression> parse_http_compression(std::string_view text);

// libcurl-backed client, safe to call from several threads at once.
std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options = {});

}  // namespace tandrel::platform
