// The parts of the machine facts that read no system interface: the hardware-address rule over
// a folder laid out like /sys/class/net, and the random fallback address.
#include "platform/host_info.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <vector>

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

std::string first_line_of(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "aa:bb:cc:dd:ee:ff" -> number; no value for any other form (tunnels have 4 or 16 bytes).
std::optional<std::uint64_t> parse_mac(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.size() != 17) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        const int hi = hex_value(text[i * 3]);
        const int lo = hex_value(text[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':')) return std::nullopt;
        value = (value << 8) | static_cast<std::uint64_t>(hi * 16 + lo);
    }
    return value;
}

}  // namespace

std::uint64_t random_hardware_address() {
    std::random_device rd;
    const std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    return (r & 0xFFFFFFFFFFFFull) | (1ull << 40);
}

std::optional<std::uint64_t> hardware_address_from(const fs::path& net_dir) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(net_dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name == "lo") continue;
        const auto mac = parse_mac(first_line_of(net_dir / name / "address"));
        if (mac && *mac != 0) return mac;
    }
    return std::nullopt;
}

}  // namespace tandrel::platform
