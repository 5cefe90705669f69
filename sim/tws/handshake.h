#pragma once
// The opening of an API connection: "API\0", then a length-prefixed "v{min}..{max}" (optionally
// followed by " " and connect options). The server answers with one version and its time.
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::sim::tws {

struct VersionRange {
    int min_version = 0;
    int max_version = 0;
    std::string options;
};

inline constexpr std::string_view kApiPrefix{"API\0", 4};

// "v100..193", "v163", "v100..193 +PACEAPI". None for anything else.
std::optional<VersionRange> parse_version_range(std::string_view text);

// The version to answer with: the lower of ours and the client's highest. None when the
// client's highest is below the lowest version we serve.
std::optional<int> negotiate_version(const VersionRange& client, int own_version, int own_minimum);

struct StartApi {
    int client_id = 0;
    std::string optional_capabilities;
};
// Reads a startApi payload (71, version, client id[, capabilities]); none when it is not one.
std::optional<StartApi> parse_start_api(std::string_view payload);

}  // namespace tandrel::sim::tws
