// The dashboard server over cpp-httplib.
#include "dashboard/dashboard_server.h"

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>

#include "dashboard/page_assets.h"
#include "dashboard/request_check.h"
#include "model/trading_types.h"

namespace tandrel::dashboard {

namespace {

using nlohmann::json;

// The replace handler substitutes invalid UTF-8, where the default would throw. Indent -1 keeps
// the JSON on one line, which next_event needs: a raw line break would end the "data:" field
// early.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void add_safety_headers(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The page's URLs carry the key in the k parameter, so the browser must not pass them on as a
    // referrer.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
                   "frame-ancestors 'none'");
}

// One open page's stream: what it has been sent so far.
struct Stream {
    std::uint64_t seen = 0;
    // The last value sent of each section, by name; next_event compares new snapshots with it.
    json sent = json::object();
    bool first = true;
};

}  // namespace

struct DashboardServer::Impl {
    // Held by reference: the read model must outlive the server, whose workers call into it until
    // stop returns.
    ReadModel& model;
    std::string key;
    httplib::Server server;
    std::stop_source stopping;
    std::jthread listener;
    std::atomic<int> port{0};
    std::atomic<int> streams{0};

    Impl(ReadModel& m, std::string k) : model(m), key(std::move(k)) {}

    void routes();
    void serve_asset(const httplib::Request& req, httplib::Response& res, std::string_view name);
    void open_stream(httplib::Response& res);
    // The next piece of a stream: the changed sections, or a keep-alive comment. False when the
    // page is gone or the server stops.
    bool next_event(Stream& stream, httplib::DataSink& sink);
};

void DashboardServer::Impl::routes() {
    // The library takes ownership of the pool. A connection holds its thread while it is served,
    // so streams and ordinary requests compete for these threads; with at most 3 streams, one of
    // the 4 remains for the rest.
    server.new_task_queue = [] { return new httplib::ThreadPool(DashboardServer::kWorkers); };
    // The library's default also sets SO_REUSEPORT, which lets a second server bind the same port
    // (and take part of its connections): only SO_REUSEADDR, so a port in use is refused.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // An idle persistent connection also holds a pool thread, so it is let go after 2 seconds.
    server.set_keep_alive_timeout(2);
    server.set_payload_max_length(1024);
    // Runs before routing, so every path passes the check, unknown ones too. The headers are set
    // first so that refusals carry them as well.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        add_safety_headers(res);
        const std::string host = req.get_header_value("Host");
        const std::string k = req.get_param_value("k");
        switch (check_request({req.method, host, k}, key, port.load())) {
            case RequestVerdict::forbidden:
                res.status = 403;
                res.set_content("403 Forbidden\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            case RequestVerdict::method_not_allowed:
                res.status = 405;
                res.set_header("Allow", "GET");
                res.set_content("405 Method Not Allowed\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            case RequestVerdict::allowed: break;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) { serve_asset(req, res, "index.html"); });
    server.Get("/dashboard.css", [this](const httplib::Request& req, httplib::Response& res) {
        serve_asset(req, res, "dashboard.css");
    });
    server.Get("/dashboard.js", [this](const httplib::Request& req, httplib::Response& res) {
        serve_asset(req, res, "dashboard.js");
    });
    // The whole state in one reply, without the comparison that a stream makes.
    server.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
        const ReadModel::Snapshot s = model.snapshot();
        res.set_content(dump({{"now", model::now_iso_utc()}, {"version", s.version}, {"sections", s.sections}}),
                        "application/json");
    });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { open_stream(res); });
}

void DashboardServer::Impl::serve_asset(const httplib::Request&, httplib::Response& res, std::string_view name) {
    const std::optional<ServedAsset> asset = find_page_asset(name);
    if (!asset) {
        res.status = 404;
        return;
    }
    std::string content(asset->content);
    if (name == "index.html") {
        // The page's own links carry the key (hex only, nothing to escape).
        for (std::size_t at = content.find("{{KEY}}"); at != std::string::npos; at = content.find("{{KEY}}", at))
            content.replace(at, 7, key);
    }
    res.set_content(std::move(content), asset->content_type);
}

void DashboardServer::Impl::open_stream(httplib::Response& res) {
    // The slot is claimed before the test, so two simultaneous requests cannot both take the last
    // one. fetch_add returns the earlier count: 0, 1 and 2 are admitted, 3 is refused and its
    // claim undone.
    if (streams.fetch_add(1) >= DashboardServer::kMaxStreams) {
        streams.fetch_sub(1);
        res.status = 503;
        res.set_content("Too many open dashboard pages\n", "text/plain");
        return;
    }
    model.viewer_opened();
    // Shared ownership, because the provider runs after this function has returned.
    auto stream = std::make_shared<Stream>();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) { return next_event(*stream, sink); },
        [this](bool) {
            model.viewer_closed();
            streams.fetch_sub(1);
        });
}

// The library calls this repeatedly while it returns true, and each call blocks a pool thread for
// up to kKeepAlive. The first call skips the wait so that a new page gets the full state at once.
bool DashboardServer::Impl::next_event(Stream& stream, httplib::DataSink& sink) {
    if (stopping.stop_requested()) return false;
    if (!stream.first && !model.wait_for_change(stream.seen, DashboardServer::kKeepAlive, stopping.get_token())) {
        if (stopping.stop_requested()) return false;
        // A line that starts with a colon is a comment in the event stream format, so the page
        // sees no event. Writing it also reveals a closed connection, because write then returns
        // false.
        static constexpr std::string_view kComment = ": keep-alive\n\n";
        return sink.write(kComment.data(), kComment.size());
    }
    const ReadModel::Snapshot s = model.snapshot();
    json changed = json::object();
    for (const auto& [name, value] : s.sections.items()) {
        if (!stream.sent.contains(name) || stream.sent[name] != value) changed[name] = value;
    }
    // Taken from the snapshot just compared, and set even when nothing differs, so the next call
    // waits for a newer version instead of repeating this one.
    stream.seen = s.version;
    stream.first = false;
    // A new version can hold the same section values. Returning true without writing keeps the
    // stream open.
    if (changed.empty()) return true;
    for (const auto& [name, value] : changed.items()) stream.sent[name] = value;
    const std::string event =
        "event: state\ndata: " + dump({{"now", model::now_iso_utc()}, {"version", s.version}, {"sections", changed}}) +
        "\n\n";
    return sink.write(event.data(), event.size());
}

bool DashboardServer::available() { return true; }

DashboardServer::DashboardServer(ReadModel& model, std::string access_key)
    : impl_(std::make_unique<Impl>(model, std::move(access_key))) {}

DashboardServer::~DashboardServer() { stop(); }

std::string DashboardServer::start(int port) {
    // Also keeps routes from registering its handlers a second time.
    if (impl_->listener.joinable()) return "already started";
    if (impl_->key.empty()) return "no access key";
    // Must come before the bind, because the socket options are applied when the socket is
    // created.
    impl_->routes();
    if (port == 0) {
        const int bound = impl_->server.bind_to_any_port("127.0.0.1");
        if (bound <= 0) return "no free port on 127.0.0.1";
        // Stored before the listener starts, since the request check reads the port for each
        // request.
        impl_->port = bound;
    } else {
        if (!impl_->server.bind_to_port("127.0.0.1", port)) return "port " + std::to_string(port) + " on 127.0.0.1 is in use";
        impl_->port = port;
    }
    impl_->listener = std::jthread([this] { impl_->server.listen_after_bind(); });
    // A stop before the listener runs would find nothing to stop and leave it blocked in accept:
    // start returns once it runs (a few microseconds; the bound socket already queues requests).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return {};
}

// Does nothing before a successful start or after an earlier stop, so the destructor can call it
// in either case.
void DashboardServer::stop() {
    if (!impl_ || !impl_->listener.joinable()) return;
    // Requested before the wake-up, so that a stream woken from wait_for_change finds the stop and
    // returns false. The listener ends only after its pool threads do, so a stream still waiting
    // would hold up the join.
    impl_->stopping.request_stop();
    impl_->model.wake_all();
    impl_->server.stop();
    impl_->listener.join();
}

int DashboardServer::port() const { return impl_->port.load(); }

bool DashboardServer::running() const { return impl_->listener.joinable() && impl_->server.is_running(); }

}  // namespace tandrel::dashboard
