#pragma once
// Windows only: one HTTP(S) exchange over WinHTTP, shared by the JSON client and the streamed
// download. The session uses the system's proxy settings and certificate store; certificates
// and host names are always checked (WinHTTP's default, never switched off).
#ifdef _WIN32
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace tandrel::platform::winhttp {

struct Exchange {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    const std::string* body = nullptr;  // sent as it stands
    // Limit of each phase: resolve, connect, send, and each wait for a piece of the answer.
    std::chrono::milliseconds phase_timeout{10000};
    std::optional<std::chrono::steady_clock::time_point> deadline;  // the whole call, when set
    bool https_only = false;       // refuse plain http, also on redirects
    bool fresh_connection = false;  // no reused connection (a POST is never sent twice)
    bool decompress = false;        // ask for gzip/deflate and decode it
    // Stops the transfer when it returns true (checked between pieces of the answer).
    std::function<bool()> cancelled;
};

struct Answer {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    HttpErrorKind error = HttpErrorKind::none;
    std::string error_message;
};

// on_start sees the answer's head before any body; on_data each piece of it; either returning
// false stops the transfer (the answer then keeps error none; the caller knows why it stopped).
Answer perform(const Exchange& exchange, const std::function<bool(const Answer&)>& on_start,
               const std::function<bool(std::string_view)>& on_data);

}  // namespace tandrel::platform::winhttp
#endif
