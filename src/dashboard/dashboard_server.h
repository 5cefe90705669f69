#pragma once
// The dashboard's HTTP server: 127.0.0.1 only, every request checked (request_check.h), the
// page from the binary, and one Server-Sent Events stream per open page that sends the sections
// that changed, and a keep-alive comment every kKeepAlive while nothing does.
//
// Threads: a listener thread and a pool of kWorkers; an open stream holds one worker, so at most
// kMaxStreams pages follow at once (more get 503). Nothing here wakes while no request comes.
// Read-only: nothing here changes the account or the configuration.
#include <chrono>
#include <memory>
#include <string>

#include "dashboard/read_model.h"

namespace tandrel::dashboard {

class DashboardServer {
public:
    static constexpr int kWorkers = 4;
    static constexpr int kMaxStreams = 3;
    static constexpr std::chrono::seconds kKeepAlive{15};

    // False in a build without an HTTP server (Windows, for now): start then always refuses.
    static bool available();

    DashboardServer(ReadModel& model, std::string access_key);
    ~DashboardServer();  // stops
    DashboardServer(const DashboardServer&) = delete;
    DashboardServer& operator=(const DashboardServer&) = delete;

    // Binds 127.0.0.1:port (0: a free port the system picks) and starts serving; the reason when
    // it cannot (the port in use, or no server in this build), else empty.
    std::string start(int port);
    void stop();
    int port() const;  // the bound port, 0 before start
    bool running() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::dashboard
