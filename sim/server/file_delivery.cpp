#include "server/file_delivery.h"

#include <algorithm>
#include <memory>

#include "server/state.h"

namespace tandrel::sim {
namespace {

std::optional<std::string> decode_base64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = value(c)) < 0) {
                return std::nullopt;
            }
        }
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

bool has_base64_content(const Json& form) { return form.is_object() && form.contains("content_base64"); }

std::string apply_file_extras(State& state, const std::string& name, const Json& form) {
    if (auto it = form.find("content_base64"); it != form.end()) {
        if (!it->is_string()) return "'content_base64' must be a string";
        auto bytes = decode_base64(it->get<std::string>());
        if (!bytes) return "'content_base64' is not Base64";
        state.files[name] = std::move(*bytes);
    }
    FileDelivery delivery;
    if (auto it = form.find("chunked"); it != form.end()) {
        if (!it->is_boolean()) return "'chunked' must be a boolean";
        delivery.chunked = it->get<bool>();
    }
    if (auto it = form.find("truncate_at"); it != form.end()) {
        if (!it->is_number_unsigned()) return "'truncate_at' must be a whole number >= 0";
        const auto cut = it->get<std::uint64_t>();
        if (cut >= state.files[name].size()) return "'truncate_at' must be below the file's size";
        delivery.cut_after = cut;
    }
    if (delivery.chunked && delivery.cut_after) return "give 'chunked' or 'truncate_at', not both";
    state.file_delivery[name] = delivery;
    return "";
}

void write_delivered(httplib::Response& res, const std::string& body, const std::string& content_type,
                     const FileDelivery& delivery) {
    auto data = std::make_shared<std::string>(body);
    if (delivery.chunked) {
        res.set_chunked_content_provider(content_type, [data](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= data->size()) {
                sink.done();
                return true;
            }
            const std::size_t n = std::min(kPiece, data->size() - offset);
            return sink.write(data->data() + offset, n);
        });
        return;
    }
    if (delivery.cut_after) {
        const std::size_t cut = static_cast<std::size_t>(*delivery.cut_after);
        res.set_content_provider(data->size(), content_type,
                                 [data, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // false ends the answer here and closes the connection.
                                     if (offset >= cut) return false;
                                     const std::size_t n = std::min({length, kPiece, cut - offset});
                                     return sink.write(data->data() + offset, n);
                                 });
        return;
    }
    res.set_content(body, content_type);
}

}  // namespace tandrel::sim
