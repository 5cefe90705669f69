// Machine facts on Windows: the computer name, the adapters of GetAdaptersAddresses, the OS
// version from RtlGetVersion (GetVersionEx lies to programs without a manifest).
#include "platform/host_info.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/win32_text.h"

namespace tandrel::platform {

namespace {

bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string environment(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n <= 1) return {};
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), n));
    return win32::narrow(value);
}

// The adapters' physical addresses in the order Windows gives them; loopback and tunnels
// (which have no 6-byte address) left out.
std::optional<std::uint64_t> first_adapter_address() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return std::nullopt;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->PhysicalAddressLength != 6) continue;
        std::uint64_t value = 0;
        for (ULONG i = 0; i < 6; ++i) value = (value << 8) | a->PhysicalAddress[i];
        if (value != 0) return value;
    }
    return std::nullopt;
}

std::string windows_version() {
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0) return {};
    return fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

std::string processor_name() {
    wchar_t value[256] = {};
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                       L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS) {
        std::string name = win32::narrow(value);
        name.erase(0, name.find_first_not_of(' '));
        if (!name.empty()) return name;
    }
    return environment(L"PROCESSOR_IDENTIFIER");
}

std::string machine_type() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        default: return "unknown";
    }
}

}  // namespace

std::string host_name() {
    wchar_t buffer[256] = {};
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return {};
    return win32::narrow(std::wstring_view(buffer, size));
}

std::uint64_t hardware_address() {
    static const std::uint64_t node = [] { return first_adapter_address().value_or(random_hardware_address()); }();
    return node;
}

std::string local_ip_address(const std::string& probe_ip) {
    if (!winsock_ready()) return "Unknown";
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    if (::inet_pton(AF_INET, probe_ip.c_str(), &target.sin_addr) != 1) return "Unknown";
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return "Unknown";
    std::string result = "Unknown";
    sockaddr_in local{};
    int len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
        result = text;
    }
    ::closesocket(s);
    return result;
}

SystemInfo system_info() {
    SystemInfo info;
    info.hostname = host_name();
    std::string user = environment(L"USERNAME");
    if (user.empty()) user = environment(L"USER");
    info.username = user.empty() ? "unknown" : user;
    info.platform = "Windows";
    info.platform_version = windows_version();
    info.machine = machine_type();
    info.processor = processor_name();
    if (info.processor.empty()) info.processor = info.machine;
    return info;
}

}  // namespace tandrel::platform
