#include "platform/curl_common.h"

#include <mutex>

namespace tandrel::platform {

void curl_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpErrorKind http_error_kind(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return HttpErrorKind::none;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:  // the connection closed in the middle of the answer
            return HttpErrorKind::connection;
        default:
            return HttpErrorKind::other;
    }
}

}  // namespace tandrel::platform
