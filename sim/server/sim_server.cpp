#include "server/sim_server.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "server/call.h"
#include "server/control_api.h"
#include "server/routes.h"
#include "server/scenario.h"
#include "server/sockets.h"

namespace tandrel::sim {

namespace {

constexpr const char* kControlPrefix = "/_control";

bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

Json headers_json(const httplib::Headers& headers) {
    Json out = Json::object();
    for (const auto& [name, value] : headers) {
        if (is_pseudo_header(name)) continue;
        out[name] = value;
    }
    return out;
}

Json query_json(const httplib::Params& params) {
    Json out = Json::object();
    for (const auto& [name, value] : params) out[name] = value;
    return out;
}

// The HTTP library compresses "application/json" when the request accepts it, and never a
// content type with parameters: with compression off the answer names its charset.
void write_reply(httplib::Response& res, const Reply& reply, bool compression) {
    res.status = reply.status;
    if (reply.raw && reply.delivery) {
        write_delivered(res, *reply.raw, reply.content_type, *reply.delivery);
        return;
    }
    std::string type = reply.raw ? reply.content_type : std::string("application/json");
    if (!compression && type == "application/json") type += "; charset=utf-8";
    res.set_content(reply.raw ? *reply.raw : dump(reply.body), type);
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// An answer whose status line and headers are whole and whose body stops after `bytes` bytes
// (-1: half of it), announcing the full length.
std::string cut_answer(const Reply& reply, long long bytes) {
    const std::string body = reply.raw ? *reply.raw : dump(reply.body);
    const std::size_t keep = bytes < 0 ? body.size() / 2 : std::min(body.size(), static_cast<std::size_t>(bytes));
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    out += "Content-Type: " + (reply.raw ? reply.content_type : std::string("application/json")) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    out.append(body, 0, keep);
    return out;
}

// Parses the JSON body of a POST; a Reply when it is not a JSON object.
std::optional<Reply> parse_body(Call& call) {
    if (call.req.method != "POST") return std::nullopt;
    if (call.req.body.empty()) {
        call.violation("empty_body", "", "the request has no body; a JSON object was expected");
        return call.bad_request();
    }
    auto parsed = parse_json(call.req.body);
    if (!parsed) {
        call.violation("not_json", "", "the body is not JSON (or nests deeper than " + std::to_string(kMaxJsonDepth) + " levels)");
        return call.bad_request();
    }
    if (!parsed->is_object()) {
        call.violation("wrong_type", "", "the body should be a JSON object, got " + type_name(*parsed));
        return call.bad_request();
    }
    call.body = std::move(*parsed);
    return std::nullopt;
}

Reply apply_fault_to(const Fault& f, Reply reply) {
    switch (f.kind) {
        case FaultKind::status: {
            Reply r;
            r.status = f.status;
            if (f.raw) r.raw = *f.raw;
            else if (!f.body.is_null()) r.body = f.body;
            else r.body = Json{{"status", "error"}, {"error", "injected fault"}, {"code", f.status}};
            return r;
        }
        case FaultKind::malformed: {
            Reply r;
            r.status = f.status_set ? f.status : 200;
            r.raw = f.raw ? *f.raw : std::string("{\"status\": \"ok\", \"signals\": [{\"id\": 1,");
            return r;
        }
        case FaultKind::wrong_types:
            if (f.status_set) reply.status = f.status;
            if (reply.raw) reply.raw = dump(garble_types(Json(*reply.raw)));
            else reply.body = garble_types(reply.body);
            return reply;
        case FaultKind::body: {
            Reply r;
            r.status = f.status_set ? f.status : 200;
            if (f.raw) r.raw = *f.raw;
            else r.body = f.body;
            return r;
        }
        case FaultKind::delay:
            if (f.status_set) reply.status = f.status;
            return reply;
        case FaultKind::drop:
        case FaultKind::truncated:
            return reply;
    }
    return reply;
}

}  // namespace

SimServer::SimServer(ServerOptions options) : options_(std::move(options)), state_(options_.seed) {
    if (options_.scenario) {
        const std::string err = apply_scenario(state_, *options_.scenario, clock_.started(), clock_.now());
        if (!err.empty()) throw std::runtime_error("invalid scenario: " + err);
    }
    http_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    http_.set_payload_max_length(16 * 1024 * 1024);
    // Answers go out at once: without it a reused connection waits for the delayed ACK (~40 ms)
    // between the headers and the body of every answer.
    http_.set_tcp_nodelay(true);
    http_.set_keep_alive_max_count(std::max<std::size_t>(1, options_.keep_alive_requests));
    http_.set_keep_alive_timeout(std::max(0, options_.keep_alive_idle_seconds));
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    http_.Get(".*", handler);
    http_.Post(".*", handler);
    http_.Put(".*", handler);
    http_.Delete(".*", handler);
    http_.Patch(".*", handler);
    http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("{\"status\":\"error\",\"error\":\"internal error\"}", "application/json");
    });
}

SimServer::~SimServer() { stop(); }

int SimServer::start() {
    std::signal(SIGPIPE, SIG_IGN);  // a dropped or vanished peer must not end the process
    int port = options_.port;
    if (port == 0) {
        port = http_.bind_to_any_port(options_.host);
    } else if (!http_.bind_to_port(options_.host, port)) {
        port = -1;
    }
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
    port_ = port;
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    // stop() only reaches a server that already listens: wait, so a stop right after the start
    // cannot leave the listening thread behind.
    while (!http_.is_running()) std::this_thread::yield();
    return port_;
}

void SimServer::stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    http_.stop();
    if (thread_.joinable()) {
        // Workers wait on idle keep-alive connections for up to their time-out; end them now.
        shutdown_connections(port_);
        thread_.join();
    }
}

void SimServer::pause(long long ms, long long generation) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    stop_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return stopping_ || restarts_.load() != generation; });
}

void SimServer::handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == kControlPrefix || req.path.rfind(std::string(kControlPrefix) + "/", 0) == 0) {
        if (req.path == std::string(kControlPrefix) + "/restart" && req.method == "POST") {
            handle_restart(req, res);
            return;
        }
        Reply reply;
        bool compression = true;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            ControlContext ctx{state_, clock_, options_.scenario, port_};
            reply = handle_control(req, req.path.substr(std::string(kControlPrefix).size()), ctx);
            compression = state_.settings.compression;
        } catch (const std::exception& e) {
            reply = Reply::error(500, std::string("control call failed: ") + e.what());
        }
        write_reply(res, reply, compression);
        return;
    }
    handle_client_call(req, res);
}

// A restart: the state part first (the data kept, or emptied when asked), then every open
// connection closed; requests still waiting on a fault's delay end without their answer (and
// without their work when it was to come after the delay).
void SimServer::handle_restart(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    bool compression = true;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        ControlContext ctx{state_, clock_, options_.scenario, port_};
        reply = handle_control(req, "/restart", ctx);
        compression = state_.settings.compression;
    } catch (const std::exception& e) {
        reply = Reply::error(500, std::string("control call failed: ") + e.what());
    }
    if (reply.status == 200) {
        reply.body["closed"] = close_connections(port_, req);
        {
            std::lock_guard<std::mutex> lock(stop_mutex_);
            ++restarts_;
        }
        stop_cv_.notify_all();
    }
    write_reply(res, reply, compression);
}

void SimServer::handle_client_call(const httplib::Request& req, httplib::Response& res) {
    const long long generation = restarts_.load();
    long long index = -1;
    const Route* route = nullptr;
    std::string path_token;
    std::optional<Fault> fault;
    std::optional<Reply> early;
    bool compression = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        compression = state_.settings.compression;
        route = find_route(req.path, path_token);
        Json entry = Json::object();
        entry["method"] = req.method;
        entry["path"] = req.path;
        entry["endpoint"] = route ? Json(route->path) : Json(nullptr);
        entry["query"] = query_json(req.params);
        entry["headers"] = headers_json(req.headers);
        entry["body"] = req.body;
        entry["time"] = iso_utc(clock_.now());
        entry["elapsed_ms"] = clock_.elapsed_real_ms();
        entry["status"] = nullptr;
        entry["fault"] = nullptr;
        index = state_.requests.append(std::move(entry));
        Call call(req, state_, clock_);
        call.request_index = index;
        if (!route) {
            call.endpoint = req.path;
            call.violation("unknown_endpoint", "", "no endpoint " + req.method + " " + req.path);
            early = Reply::error(404, "unknown endpoint " + req.path);
        } else if (route->method != req.method) {
            call.endpoint = route->path;
            call.violation("wrong_method", "", route->path + " is called with " + route->method);
            early = Reply::error(405, "use " + route->method + " for " + route->path);
        } else {
            fault = take_fault(state_.faults, route->path, req.method);
            if (fault) {
                if (Json* e = state_.requests.find(index)) e->operator[]("fault") = fault_to_json(*fault);
            }
        }
    }
    auto log_status = [&](const Json& status) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Json* e = state_.requests.find(index)) e->operator[]("status") = status;
    };
    if (early) {
        write_reply(res, *early, compression);
        log_status(early->status);
        return;
    }

    Reply reply;
    auto run_endpoint = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        Call call(req, state_, clock_);
        call.request_index = index;
        call.endpoint = route->path;
        call.path_token = path_token;
        try {
            if (auto bad = parse_body(call)) {
                reply = *bad;
            } else if (auto refused = authenticate(call, *route)) {
                reply = *refused;
            } else {
                reply = route->handler(call);
            }
        } catch (const std::exception& e) {
            state_.record("internal_errors", Json{{"request_index", index}, {"error", e.what()}});
            reply = Reply::error(500, std::string("internal error: ") + e.what());
        }
    };
    // With `process` the work comes first and only the answer waits; a delay without it does
    // the work after the wait; the other faults without it never do the work.
    if (!fault || fault->process) run_endpoint();
    if (fault && fault->delay_ms > 0) pause(fault->delay_ms, generation);
    if (restarts_.load() != generation) {
        // A restart closed the connection: no answer (and no work that was to come later).
        drop_connection(req);
        log_status(nullptr);
        return;
    }
    if (fault && fault->kind == FaultKind::delay && !fault->process) run_endpoint();
    if (fault) reply = apply_fault_to(*fault, std::move(reply));

    bool dropped = false;
    if (fault && fault->kind == FaultKind::drop) {
        dropped = drop_connection(req, fault->partial ? "HTTP/1.1 200 O" : "");
    } else if (fault && fault->kind == FaultKind::truncated) {
        dropped = drop_connection(req, cut_answer(reply, fault->bytes));
    }
    write_reply(res, reply, compression);
    if (dropped) res.set_header("Connection", "close");
    log_status(dropped || restarts_.load() != generation ? Json(nullptr) : Json(reply.status));
    if (options_.verbose) {
        std::fprintf(stderr, "[sim-server] %s %s -> %s%s\n", req.method.c_str(), req.path.c_str(),
                     dropped ? "dropped" : std::to_string(reply.status).c_str(),
                     fault ? (" (fault " + kind_name(fault->kind) + ")").c_str() : "");
    }
}

}  // namespace tandrel::sim
