#pragma once
// How GET /files/<name> sends a file's bytes: whole with its length (the default), without a
// stated length (chunked transfer), or cut short after some bytes while the stated length is
// the whole file's (the connection closes), and files given as Base64 bytes.
#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

#include "server/json_util.h"

namespace tandrel::sim {

struct FileDelivery {
    bool chunked = false;                   // no Content-Length
    std::optional<std::uint64_t> cut_after; // bytes sent before the connection closes
};

class State;

// The keys of a file form beyond "name", "content" and "size": "content_base64" (the bytes in
// Base64), "chunked" (bool), "truncate_at" (bytes, below the file's size). An empty text when
// the form is valid; sets the file and its delivery.
std::string apply_file_extras(State& state, const std::string& name, const Json& form);
// Whether the form gives the bytes as Base64 (then apply_file_extras stores them).
bool has_base64_content(const Json& form);

// Sends body as delivery says.
void write_delivered(httplib::Response& res, const std::string& body, const std::string& content_type,
                     const FileDelivery& delivery);

}  // namespace tandrel::sim
