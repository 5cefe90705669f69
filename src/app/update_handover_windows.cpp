// The hand-over on Windows: a running executable cannot be replaced, so the replacement script
// (update_script_windows.h) is written to the temporary folder and started in a console of its
// own; it waits for this process to end, copies the new executable over the installed one and
// starts it. The paths it gets are the short (8.3) forms where the system has them, which
// hold no character outside the script's code page.
#include <windows.h>

#include <filesystem>

#include "app/process_control.h"
#include "app/update_handover.h"
#include "app/update_script_windows.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/win32_text.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;

std::string short_form(const fs::path& path) {
    const std::wstring full = path.wstring();
    const DWORD n = ::GetShortPathNameW(full.c_str(), nullptr, 0);
    if (n == 0) return path.string();
    std::wstring buffer(n, L'\0');
    const DWORD got = ::GetShortPathNameW(full.c_str(), buffer.data(), n);
    if (got == 0 || got >= n) return path.string();
    buffer.resize(got);
    return platform::win32::narrow(buffer);
}

std::string python_bool(bool value) { return value ? "True" : "False"; }

// cmd.exe of the system folder, never one found through the search path.
fs::path command_interpreter() {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fs::path(L"C:\\Windows\\System32\\cmd.exe");
    return fs::path(std::wstring(folder, n)) / L"cmd.exe";
}

class WindowsHandover final : public UpdateHandover {
public:
    std::string hand_over(const HandoverFiles& files) override {
        auto log = platform::get_logger("update");
        const fs::path script = platform::get_temp_path() / kReplacementScriptName;
        ReplacementScriptInputs inputs;
        inputs.executable = short_form(files.executable);
        inputs.new_executable = short_form(files.new_executable);
        inputs.new_folder = short_form(files.new_executable.parent_path());
        inputs.executable_folder = short_form(files.executable.parent_path());
        inputs.pid = static_cast<long>(::GetCurrentProcessId());
        if (std::string error = platform::write_file_atomically(script, build_replacement_script(inputs));
            !error.empty()) {
            return error;
        }
        std::error_code ec;
        log->info("[UPDATE] Batch creado en: {}", script.string());
        log->info("[UPDATE] Existe batch: {}", python_bool(fs::exists(script, ec)));
        log->info("[UPDATE] Existe update exe: {}", python_bool(fs::exists(files.new_executable, ec)));
        log->info("[UPDATE] Iniciando proceso de actualizacion...");

        const std::string command = replacement_script_command(short_form(script));
        log->info("[UPDATE] Comando: {}", command);
        std::wstring command_line = platform::win32::widen(command);
        const std::wstring interpreter = command_interpreter().wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // Detached from this console: the script's own window comes from "start", and it goes on
        // when this process and its console are gone.
        if (!::CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                              DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
            return "cannot start the replacement script: " + platform::win32::error_text(::GetLastError());
        }
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        log->info("[UPDATE] Esperando 3 segundos...");
        platform::clock().sleep_for(std::chrono::seconds(3));
        log->info("[UPDATE] Cerrando para aplicar actualizacion...");
        return {};
    }

    // The script starts the new executable once this process has ended.
    [[noreturn]] void end_process(const HandoverFiles&) override { throw ProcessExit{0}; }
};

}  // namespace

std::unique_ptr<UpdateHandover> make_update_handover() { return std::make_unique<WindowsHandover>(); }

}  // namespace tandrel::app
