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

std::uint64_t hardware_address() {
    static const std::uint64_t node = [] {
        return hardware_address_from("/sys/class/net").value_or(random_hardware_address());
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
