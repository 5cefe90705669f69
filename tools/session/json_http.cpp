#include "session/json_http.h"

#include <stdexcept>

#include <httplib.h>

namespace tandrel::tools {

namespace {

JsonReply to_reply(const httplib::Result& result, const std::string& what) {
    if (!result) throw std::runtime_error(what + ": no answer (" + httplib::to_string(result.error()) + ")");
    JsonReply reply;
    reply.status = result->status;
    if (result->body.empty()) {
        reply.body = Json::object();
        return reply;
    }
    reply.body = Json::parse(result->body, nullptr, false);
    if (reply.body.is_discarded())
        throw std::runtime_error(what + ": the answer is not JSON: " + result->body.substr(0, 200));
    return reply;
}

Json ok_body(const JsonReply& reply, const std::string& what) {
    if (reply.status < 200 || reply.status >= 300)
        throw std::runtime_error(what + ": status " + std::to_string(reply.status) + ": " + reply.body.dump());
    return reply.body;
}

httplib::Client client_for(const std::string& host, int port) {
    httplib::Client c(host, port);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(20, 0);
    c.set_write_timeout(5, 0);
    return c;
}

}  // namespace

JsonHttp::JsonHttp(std::string host, int port, std::string prefix)
    : host_(std::move(host)), port_(port), prefix_(std::move(prefix)) {}

std::string JsonHttp::describe(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + prefix_ + path;
}

JsonReply JsonHttp::get(const std::string& path) const {
    auto c = client_for(host_, port_);
    return to_reply(c.Get((prefix_ + path).c_str()), "GET " + describe(path));
}

JsonReply JsonHttp::post(const std::string& path, const Json& body) const {
    auto c = client_for(host_, port_);
    return to_reply(c.Post((prefix_ + path).c_str(), body.dump(), "application/json"), "POST " + describe(path));
}

JsonReply JsonHttp::del(const std::string& path) const {
    auto c = client_for(host_, port_);
    return to_reply(c.Delete((prefix_ + path).c_str()), "DELETE " + describe(path));
}

Json JsonHttp::get_ok(const std::string& path) const { return ok_body(get(path), "GET " + describe(path)); }
Json JsonHttp::post_ok(const std::string& path, const Json& body) const {
    return ok_body(post(path, body), "POST " + describe(path));
}
Json JsonHttp::del_ok(const std::string& path) const { return ok_body(del(path), "DELETE " + describe(path)); }

}  // namespace tandrel::tools
