// The bridge child on Windows: anonymous pipes for its standard input, output and error, read
// by one thread each into buffers that read_line waits on. The child runs in a job object that
// kills it when the client's handle to the job closes, so a client that dies leaves no bridge
// behind, and in a process group of its own, so a Ctrl+C at the client's console reaches the
// client only.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "mt5/bridge_process.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/win32_text.h"

namespace tandrel::mt5 {

namespace {

namespace win32 = platform::win32;

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// The program as CreateProcessW needs it: a name without a folder is looked up on PATH (with
// ".exe" added when it has no extension), never in the working folder.
std::optional<std::wstring> resolve_program(const std::string& program) {
    const std::wstring name = win32::widen(program);
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring path(n, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
    const bool has_extension = name.find(L'.') != std::wstring::npos;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        for (const std::wstring candidate : {folder + L"\\" + name, folder + L"\\" + name + L".exe"}) {
            if (has_extension && candidate.size() > folder.size() + 1 + name.size()) continue;
            const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
        }
    }
    return std::nullopt;
}

// The client's environment with the command's variables added or replacing (names compared
// without case, as Windows does), sorted as CreateProcessW expects.
std::wstring environment_block(const std::map<std::string, std::string>& extra) {
    std::map<std::wstring, std::wstring> vars;  // by upper-case name: the entry "Name=value"
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
            const std::wstring entry(p);
            const auto eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
            if (eq == std::wstring::npos) continue;
            vars[upper(entry.substr(0, eq))] = entry;
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) vars[upper(win32::widen(name))] = win32::widen(name + "=" + value);
    std::wstring out;
    for (const auto& [key, entry] : vars) {
        out += entry;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// One pipe end read by a thread into a buffer.
class PipeReader {
public:
    PipeReader(HANDLE pipe, std::mutex& mutex, std::condition_variable& changed)
        : pipe_(pipe), mutex_(mutex), changed_(changed), thread_([this] { run(); }) {}
    // The write end closes with the child (killed with its job before), which ends the read.
    ~PipeReader() {
        thread_.join();
        ::CloseHandle(pipe_);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Under the caller's lock of the shared mutex.
    std::string& buffer() { return buffer_; }
    bool ended() const { return ended_; }

private:
    void run() {
        char chunk[65536];
        while (true) {
            DWORD got = 0;
            const BOOL ok = ::ReadFile(pipe_, chunk, sizeof chunk, &got, nullptr);
            std::lock_guard lock(mutex_);
            if (!ok || got == 0) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            buffer_.append(chunk, got);
            changed_.notify_all();
        }
    }

    HANDLE pipe_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
    std::string buffer_;
    bool ended_ = false;
    std::thread thread_;
};

class WindowsBridgeProcess final : public BridgeProcess {
public:
    ~WindowsBridgeProcess() override { stop(std::chrono::milliseconds(0)); }

    std::string start(const BridgeCommand& command) override {
        stop(std::chrono::milliseconds(0));
        const auto program = resolve_program(command.program);
        if (!program) return command.program + ": not found on PATH";

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr, err_read = nullptr,
               err_write = nullptr;
        auto close_all = [&] {
            for (HANDLE h : {in_read, in_write, out_read, out_write, err_read, err_write})
                if (h) ::CloseHandle(h);
        };
        if (!::CreatePipe(&in_read, &in_write, &inherit, 0) || !::CreatePipe(&out_read, &out_write, &inherit, 0) ||
            !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
            const std::string reason = "CreatePipe: " + win32::error_text(::GetLastError());
            close_all();
            return reason;
        }
        // The client's ends stay out of the child.
        for (HANDLE h : {in_write, out_read, err_read}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

        HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job) ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

        SIZE_T list_size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        std::vector<unsigned char> list_storage(list_size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
        ::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size);
        HANDLE inherited[3] = {in_read, out_write, err_write};
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                    nullptr, nullptr);

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = in_read;
        startup.StartupInfo.hStdOutput = out_write;
        startup.StartupInfo.hStdError = err_write;
        startup.lpAttributeList = attributes;

        std::vector<std::string> argv{command.program};
        argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
        std::wstring command_line = win32::widen(platform::windows_command_line(argv));
        std::wstring environment = environment_block(command.environment);
        PROCESS_INFORMATION info{};
        const BOOL ok = ::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                         EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                                             CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_SUSPENDED,
                                         environment.data(), nullptr, &startup.StartupInfo, &info);
        const DWORD error = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        // The child's ends belong to the child now.
        ::CloseHandle(in_read);
        ::CloseHandle(out_write);
        ::CloseHandle(err_write);
        if (!ok) {
            ::CloseHandle(in_write);
            ::CloseHandle(out_read);
            ::CloseHandle(err_read);
            if (job) ::CloseHandle(job);
            return command.program + ": " + win32::error_text(error);
        }
        if (job) ::AssignProcessToJobObject(job, info.hProcess);
        ::ResumeThread(info.hThread);
        ::CloseHandle(info.hThread);

        process_ = info.hProcess;
        job_ = job;
        pid_ = static_cast<int>(info.dwProcessId);
        input_ = in_write;
        out_ = std::make_unique<PipeReader>(out_read, mutex_, changed_);
        err_ = std::make_unique<PipeReader>(err_read, mutex_, changed_);
        return "";
    }

    bool write_line(const std::string& line) override {
        if (!input_) return false;
        const std::string data = line + "\n";
        std::size_t sent = 0;
        while (sent < data.size()) {
            DWORD n = 0;
            if (!::WriteFile(input_, data.data() + sent, static_cast<DWORD>(data.size() - sent), &n, nullptr) || n == 0)
                return false;
            sent += n;
        }
        return true;
    }

    LineRead read_line(std::chrono::milliseconds timeout, std::size_t max_length) override {
        platform::Clock& clock = platform::clock();
        const auto deadline = clock.now_steady() + timeout;
        std::unique_lock lock(mutex_);
        while (true) {
            hand_over_errors(lock);
            if (!out_) return LineRead{LineRead::Kind::closed, {}};
            if (auto line = take_line(out_->buffer())) {
                if (line->size() > max_length) return LineRead{LineRead::Kind::too_long, {}};
                return LineRead{LineRead::Kind::line, std::move(*line)};
            }
            if (out_->buffer().size() > max_length) return LineRead{LineRead::Kind::too_long, {}};
            if (out_->ended()) return LineRead{LineRead::Kind::closed, {}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now_steady());
            if (left.count() <= 0) return LineRead{LineRead::Kind::timed_out, {}};
            // Slices of at most 100 ms, so the deadline follows the injected clock.
            changed_.wait_for(lock, std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(100)));
        }
    }

    void stop(std::chrono::milliseconds grace) override {
        if (input_) {
            ::CloseHandle(input_);  // the child sees the end of its input
            input_ = nullptr;
        }
        if (process_) {
            if (::WaitForSingleObject(process_, static_cast<DWORD>(std::max<long long>(0, grace.count()))) != WAIT_OBJECT_0) {
                if (job_) ::TerminateJobObject(job_, 1);
                else ::TerminateProcess(process_, 1);
                ::WaitForSingleObject(process_, INFINITE);
            }
            ::CloseHandle(process_);
            process_ = nullptr;
        }
        if (job_) {
            ::CloseHandle(job_);
            job_ = nullptr;
        }
        // The pipes end with the child (and every process of its job): the readers finish.
        out_.reset();
        if (err_) {
            std::unique_lock lock(mutex_);
            hand_over_errors(lock);
        }
        err_.reset();
        pid_ = -1;
    }

    bool running() override {
        if (!process_) return false;
        if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
        std::lock_guard lock(mutex_);
        return input_ && out_ && !out_->ended();
    }

    int pid() const override { return pid_; }

private:
    static std::optional<std::string> take_line(std::string& buffer) {
        const auto end = buffer.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    // Standard-error lines go to the callback without the lock held.
    void hand_over_errors(std::unique_lock<std::mutex>& lock) {
        if (!err_) return;
        std::vector<std::string> lines;
        while (auto line = take_line(err_->buffer())) lines.push_back(std::move(*line));
        if (err_->buffer().size() > 65536) err_->buffer().clear();
        if (lines.empty() || !on_error_line) return;
        lock.unlock();
        for (const auto& l : lines) on_error_line(l);
        lock.lock();
    }

    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    HANDLE input_ = nullptr;
    int pid_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<PipeReader> out_;
    std::unique_ptr<PipeReader> err_;
};

}  // namespace

std::unique_ptr<BridgeProcess> make_bridge_process() { return std::make_unique<WindowsBridgeProcess>(); }

}  // namespace tandrel::mt5

#endif  // _WIN32
