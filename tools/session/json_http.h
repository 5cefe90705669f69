#pragma once
// JSON over HTTP to a simulator's control API on loopback. Every call throws
// std::runtime_error when no answer arrives or the answer is not JSON; the status is kept.
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::tools {

using Json = nlohmann::json;

struct JsonReply {
    int status = 0;
    Json body;
};

class JsonHttp {
public:
    // base: "http://127.0.0.1:<port>" plus an optional path prefix ("/_control").
    JsonHttp(std::string host, int port, std::string prefix = "");

    JsonReply get(const std::string& path) const;
    JsonReply post(const std::string& path, const Json& body) const;
    JsonReply del(const std::string& path) const;

    // The same calls, throwing unless the status is 2xx; the answer's body.
    Json get_ok(const std::string& path) const;
    Json post_ok(const std::string& path, const Json& body) const;
    Json del_ok(const std::string& path) const;

    int port() const { return port_; }
    std::string describe(const std::string& path) const;

private:
    std::string host_;
    int port_;
    std::string prefix_;
};

}  // namespace tandrel::tools
