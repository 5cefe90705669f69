// Windows has no exec: "replacing" the running program starts the other one on the same
// console with the same standard handles and environment, waits for it, and ends this process
// with its exit code, so whoever waits on this process sees the new program's end.
#include "platform/process_image.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/processes.h"
#include "platform/win32_text.h"

namespace tandrel::platform {

std::vector<std::string> own_arguments() {
    int count = 0;
    LPWSTR* parts = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!parts) return args;
    for (int i = 0; i < count; ++i) args.push_back(win32::narrow(parts[i]));
    ::LocalFree(parts);
    return args;
}

std::string replace_process_image(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = args;
    if (argv.empty()) argv.push_back(program.string());
    std::wstring command_line = win32::widen(windows_command_line(argv));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring application = program.wstring();
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info)) {
        return win32::error_text(::GetLastError());
    }
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::ExitProcess(code);
}

}  // namespace tandrel::platform
