#pragma once
// The control API's JSON answers.
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tandrel::sim::tws {

inline void reply(httplib::Response& res, const nlohmann::ordered_json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// {"ok": false, "error": error}, 400 unless told otherwise.
inline void fail(httplib::Response& res, const std::string& error, int status = 400) {
    reply(res, nlohmann::ordered_json{{"ok", false}, {"error", error}}, status);
}

}  // namespace tandrel::sim::tws
