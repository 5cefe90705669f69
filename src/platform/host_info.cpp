#include "platform/host_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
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

std::uint64_t random_node() {
    std::random_device rd;
    const std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    return (r & 0xFFFFFFFFFFFFull) | (1ull << 40);
}

std::string cpu_model_name() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) break;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return {};
}

}  // namespace

std::string host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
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

std::uint64_t hardware_address() {
    static const std::uint64_t node = [] {
        return hardware_address_from("/sys/class/net").value_or(random_node());
    }();
    return node;
}

std::string local_ip_address(const std::string& probe_ip) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    if (::inet_pton(AF_INET, probe_ip.c_str(), &target.sin_addr) != 1) return "Unknown";

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "Unknown";
    std::string result = "Unknown";
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
        result = text;
    }
    ::close(fd);
    return result;
}

SystemInfo system_info() {
    SystemInfo info;
    info.hostname = host_name();
    const char* user = std::getenv("USERNAME");
    if (!user || !*user) user = std::getenv("USER");
    info.username = (user && *user) ? user : "unknown";
    utsname u{};
    if (::uname(&u) == 0) {
        info.platform = u.sysname;
        info.platform_version = u.version;
        info.machine = u.machine;
    }
    info.processor = cpu_model_name();
    if (info.processor.empty()) info.processor = info.machine;
    return info;
}

}  // namespace tandrel::platform
