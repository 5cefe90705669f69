#pragma once
// What the HTTP client and the streamed download share of libcurl: its one-time global set-up,
// how a failure code reads as an error kind, and a header list freed with its owner.
#include <string>

#include <curl/curl.h>

#include "platform/http_client.h"

namespace tandrel::platform {

void curl_global_init_once();

HttpErrorKind http_error_kind(CURLcode code);

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    ~CurlHeaderList() { curl_slist_free_all(list_); }
    void add(const std::string& line) {
        if (auto* next = curl_slist_append(list_, line.c_str())) list_ = next;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace tandrel::platform
