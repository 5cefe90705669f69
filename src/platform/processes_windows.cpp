// Processes on Windows: the Toolhelp32 snapshot for the list, CreateProcessW for starting, a
// Winsock connect for the port probe.
#include "platform/processes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <map>
#include <optional>
#include <mutex>

#include "platform/win32_text.h"

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE value = nullptr) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
    ~Handle() {
        if (h) ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::string executable_of(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    buffer.resize(size);
    return win32::narrow(buffer);
}

std::vector<std::string> split_command_line(const std::wstring& line) {
    std::vector<std::string> out;
    if (line.empty()) return out;
    int count = 0;
    LPWSTR* parts = ::CommandLineToArgvW(line.c_str(), &count);
    if (!parts) return out;
    for (int i = 0; i < count; ++i) out.push_back(win32::narrow(parts[i]));
    ::LocalFree(parts);
    return out;
}

using QueryInformation = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

QueryInformation query_information() {
    static const auto query = reinterpret_cast<QueryInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return query;
}

// ProcessCommandLineInformation (Windows 8.1 and later): needs the limited query right only.
std::optional<std::wstring> command_line_by_query(HANDLE process) {
    constexpr ULONG kProcessCommandLineInformation = 60;
    const auto query = query_information();
    if (!query) return std::nullopt;
    ULONG size = 0;
    query(process, kProcessCommandLineInformation, nullptr, 0, &size);
    if (size < sizeof(UNICODE_STRING) || size > (1u << 20)) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (query(process, kProcessCommandLineInformation, buffer.data(), size, &size) < 0) return std::nullopt;
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    if (!text->Buffer) return std::nullopt;
    return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

template <typename T>
bool read_memory(HANDLE process, const void* address, T& out) {
    SIZE_T got = 0;
    return ::ReadProcessMemory(process, address, &out, sizeof out, &got) && got == sizeof out;
}

// The older way, for systems without the query above: the command line from the process's
// parameters block, read out of its memory (needs the right to read it).
std::optional<std::wstring> command_line_from_memory(HANDLE process) {
    const auto query = query_information();
    if (!query) return std::nullopt;
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, &size) < 0 || !basic.PebBaseAddress)
        return std::nullopt;
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!read_memory(process, basic.PebBaseAddress, peb) || !peb.ProcessParameters ||
        !read_memory(process, peb.ProcessParameters, parameters)) {
        return std::nullopt;
    }
    const UNICODE_STRING& text = parameters.CommandLine;
    if (!text.Buffer || text.Length == 0 || text.Length > 65534) return std::nullopt;
    std::wstring line(text.Length / sizeof(wchar_t), L'\0');
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, text.Buffer, line.data(), text.Length, &got) || got != text.Length)
        return std::nullopt;
    return line;
}

std::vector<std::string> arguments_of(DWORD pid, HANDLE limited) {
    if (auto line = command_line_by_query(limited)) return split_command_line(*line);
    Handle readable(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!readable.h) return {};
    if (auto line = command_line_from_memory(readable.h)) return split_command_line(*line);
    return {};
}

// The processes started here, until child_exit_status has seen them end.
std::mutex g_children_mutex;
std::map<int, HANDLE>& children() {
    static std::map<int, HANDLE> map;
    return map;
}

HANDLE open_null(bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
}

HANDLE inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

bool connect_within(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
    const SOCKET s = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) return false;
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    bool open = false;
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0) {
        open = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() > 0) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval tv{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
            if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable)) {
                int err = 0;
                int len = sizeof err;
                open = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
            }
        }
    }
    ::closesocket(s);
    return open;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.h) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.h, &entry); more; more = ::Process32NextW(snapshot.h, &entry)) {
        if (entry.th32ProcessID == 0) continue;  // the System Idle Process
        ProcessInfo p;
        p.pid = static_cast<int>(entry.th32ProcessID);
        p.name = win32::narrow(entry.szExeFile);
        if (p.name.empty()) continue;
        Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (process.h) {
            p.executable = executable_of(process.h);
            p.arguments = arguments_of(entry.th32ProcessID, process.h);
        }
        out.push_back(std::move(p));
    }
    return out;
}

SpawnResult start_process(const fs::path& program, const std::vector<std::string>& args, const SpawnOptions& options) {
    SpawnResult result;
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring command_line = win32::widen(windows_command_line(argv));

    Handle input(open_null(false));
    Handle output(options.discard_output ? open_null(true) : inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE)));
    Handle errors(options.discard_output ? nullptr : inheritable_copy(::GetStdHandle(STD_ERROR_HANDLE)));
    HANDLE inherited[3];
    DWORD inherited_count = 0;
    for (HANDLE h : {input.h, output.h, errors.h}) {
        if (h) inherited[inherited_count++] = h;
    }

    // Only these handles reach the child, none other the client holds open.
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        result.error = win32::error_text(::GetLastError());
        return result;
    }
    if (inherited_count > 0) {
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                    inherited_count * sizeof(HANDLE), nullptr, nullptr);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.h;
    startup.StartupInfo.hStdOutput = output.h;
    startup.StartupInfo.hStdError = options.discard_output ? output.h : errors.h;
    startup.lpAttributeList = attributes;

    // A group of its own does not get the client's Ctrl+C; without a console of its own the
    // child also outlives the client's console window.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (options.new_session) flags |= CREATE_NEW_PROCESS_GROUP | (options.discard_output ? DETACHED_PROCESS : 0);

    PROCESS_INFORMATION info{};
    const std::wstring application = program.wstring();
    const BOOL ok = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                     inherited_count > 0 ? TRUE : FALSE, flags, nullptr, nullptr,
                                     &startup.StartupInfo, &info);
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!ok) {
        result.error = win32::error_text(error);
        return result;
    }
    ::CloseHandle(info.hThread);
    result.pid = static_cast<int>(info.dwProcessId);
    std::lock_guard lock(g_children_mutex);
    children()[result.pid] = info.hProcess;
    return result;
}

std::optional<int> child_exit_status(int pid, bool wait) {
    HANDLE process = nullptr;
    {
        std::lock_guard lock(g_children_mutex);
        const auto it = children().find(pid);
        if (it == children().end()) return std::nullopt;
        process = it->second;
    }
    if (::WaitForSingleObject(process, wait ? INFINITE : 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    const BOOL read = ::GetExitCodeProcess(process, &code);
    {
        std::lock_guard lock(g_children_mutex);
        children().erase(pid);
    }
    ::CloseHandle(process);
    if (!read) return std::nullopt;
    return static_cast<int>(code);
}

bool is_port_open(const std::string& host, int port, std::chrono::milliseconds timeout) {
    if (port <= 0 || port > 65535 || !winsock_ready()) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool open = false;
    for (const addrinfo* ai = found; ai && !open; ai = ai->ai_next) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        open = connect_within(*ai, deadline);
    }
    ::freeaddrinfo(found);
    return open;
}

}  // namespace tandrel::platform
