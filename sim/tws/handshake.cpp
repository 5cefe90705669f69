#include "handshake.h"

#include <algorithm>
#include <charconv>

#include "protocol.h"
#include "tws/wire.h"

namespace tandrel::sim::tws {

namespace {

std::optional<int> to_int(std::string_view s) {
    int v = 0;
    if (s.empty()) return std::nullopt;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<VersionRange> parse_version_range(std::string_view text) {
    if (text.size() < 2 || text.front() != 'v') return std::nullopt;
    std::string_view rest = text.substr(1);
    VersionRange range;
    if (const auto space = rest.find(' '); space != std::string_view::npos) {
        range.options = std::string(rest.substr(space + 1));
        rest = rest.substr(0, space);
    }
    if (const auto dots = rest.find(".."); dots != std::string_view::npos) {
        const auto lo = to_int(rest.substr(0, dots));
        const auto hi = to_int(rest.substr(dots + 2));
        if (!lo || !hi || *lo > *hi) return std::nullopt;
        range.min_version = *lo;
        range.max_version = *hi;
    } else {
        const auto only = to_int(rest);
        if (!only) return std::nullopt;
        range.min_version = range.max_version = *only;
    }
    if (range.min_version <= 0) return std::nullopt;
    return range;
}

std::optional<int> negotiate_version(const VersionRange& client, int own_version, int own_minimum) {
    if (client.max_version < own_minimum) return std::nullopt;
    return std::min(own_version, client.max_version);
}

std::optional<StartApi> parse_start_api(std::string_view payload) {
    try {
        ::tandrel::tws::FieldReader r(payload);
        if (r.next_int() != in::start_api) return std::nullopt;
        r.skip();  // version
        StartApi s;
        s.client_id = r.next_int();
        if (!r.at_end()) s.optional_capabilities = r.next_string_copy();
        return s;
    } catch (const ::tandrel::tws::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tandrel::sim::tws
