#pragma once
// Facts about this machine: host name, hardware network address, local IP address and the
// operating-system description of the system information record.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tandrel::platform {

// The network host name; empty when it cannot be read.
std::string host_name();

// The 48-bit hardware network address as a number, after Python's uuid.getnode(): the MAC of
// the first interface, by name, in /sys/class/net that is not the loopback and has a non-zero
// 6-byte address. When there is none, a random 48-bit number with the multicast bit (bit 40)
// set, which no real interface can have; it is drawn once per process and then kept.
std::uint64_t hardware_address();
// The same rule over another folder laid out like /sys/class/net (tests); no value instead of
// the random fallback.
std::optional<std::uint64_t> hardware_address_from(const std::filesystem::path& net_dir);
// The fallback: a random 48-bit number with the multicast bit set (a new one at every call).
std::uint64_t random_hardware_address();

// The local address the system would use to reach probe_ip (an IPv4 literal) on UDP port 80:
// a UDP socket is connected (which sends nothing) and its own address read. "Unknown" on any
// failure, including a system without a route.
inline constexpr const char* kDefaultIpProbeAddress = "8.8.8.8";
std::string local_ip_address(const std::string& probe_ip = kDefaultIpProbeAddress);

struct SystemInfo {
    std::string hostname;
    std::string username;          // USERNAME, else USER, else "unknown"
    std::string platform;          // operating system name ("Linux", "Windows")
    std::string platform_version;  // operating system version text
    std::string processor;         // processor description
    std::string machine;           // machine type ("x86_64")
};

SystemInfo system_info();

}  // namespace tandrel::platform
