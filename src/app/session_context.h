#pragma once
// What every part of the server session shares: the application object's view, the HTTP
// client, the console and the session's log; and the small rules their log lines share.
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "app/session_view.h"
#include "platform/console.h"
#include "platform/http_client.h"
#include "server/server_client.h"

namespace tandrel::app {

struct SessionContext {
    SessionView& host;
    platform::HttpClient& http;
    platform::Console& console;
    std::shared_ptr<spdlog::logger> log;

    // The client for the server address the application object holds now.
    server::ServerClient server() const { return server::ServerClient(http, host.server_url()); }
    void print(const std::string& line) const { console.write(line + "\n"); }
    // The adapter's balance (0 without adapter or account snapshot, or when not finite).
    double current_balance() const;
};

// Why no answer arrived, for a log line ("no answer from server" when the transport says nothing).
std::string no_answer_text(const server::Reply& reply);

// A server answer quoted in a log line: at most n characters, then "...".
std::string clip(const std::string& text, std::size_t n = 500);

}  // namespace tandrel::app
