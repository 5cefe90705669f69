// The console on Windows. A reader thread of its own reads the input (ReadConsoleW on a console,
// so that typed text arrives as UTF-8 whatever the code page; ReadFile on a pipe or a file) and
// hands what it read to read_line. The console control handler (SetConsoleCtrlHandler) runs on
// a thread Windows starts for it, so it interrupts the bound console directly: Ctrl+C and
// Ctrl+Break, and the console window closing, the user logging off or the system shutting down,
// for which it then holds the process open while the ordered shutdown runs (Windows ends the
// process when the handler returns, or a few seconds after the event at the latest).
#include "platform/console.h"

#include <windows.h>
#include <io.h>
#include <process.h>

#include <cstring>

#include "platform/log.h"
#include "platform/win32_text.h"

namespace tandrel::platform {

namespace {

std::atomic<unsigned> g_interruptions{0};
std::mutex g_bound_mutex;  // guards g_bound against the console going away
Console* g_bound = nullptr;

HANDLE handle_of(int fd) {
    const intptr_t h = ::_get_osfhandle(fd);
    return h == -1 ? nullptr : reinterpret_cast<HANDLE>(h);
}

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h && ::GetConsoleMode(h, &mode);
}

}  // namespace

// What the reader thread does, with access to the console's buffer.
struct ConsoleReader {
    static unsigned __stdcall run(void* argument) {
        auto& console = *static_cast<Console*>(argument);
        const HANDLE input = handle_of(console.input_fd_);
        const bool from_console = is_console(input);
        while (true) {
            std::string chunk;
            bool ended = false;
            if (!input) {
                ended = true;
            } else if (from_console) {
                wchar_t buffer[1024];
                DWORD got = 0;
                if (!::ReadConsoleW(input, buffer, 1024, &got, nullptr)) {
                    ended = ::GetLastError() != ERROR_OPERATION_ABORTED || console.quitting_.load();
                    if (!ended) continue;  // a Ctrl+C ends the read; the handler has seen it
                }
                // Ctrl+Z at the start of a line is the console's end of input.
                if (got > 0 && buffer[0] == 0x1A) ended = true;
                else chunk = win32::narrow(std::wstring_view(buffer, got));
            } else {
                char buffer[4096];
                DWORD got = 0;
                if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) ended = true;
                else chunk.assign(buffer, got);
            }
            if (console.quitting_.load()) return 0;
            {
                std::lock_guard lock(console.buffer_mutex_);
                console.pending_ += chunk;
                if (ended) console.eof_ = true;
            }
            console.input_changed_.notify_all();
            if (ended) {
                if (console.input_is_pipe_ && console.input_end_interrupts_.load()) console.mark_interrupted();
                return 0;
            }
        }
    }
};

namespace {

BOOL WINAPI on_console_event(DWORD event) {
    g_interruptions.fetch_add(1);
    {
        std::lock_guard lock(g_bound_mutex);
        if (g_bound) g_bound->simulate_interrupt();
    }
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        default:
            // The window is closing: returning ends the process at once, so the handler waits
            // while the main thread shuts down in order (it ends the process itself).
            ::Sleep(10000);
            return TRUE;
    }
}

}  // namespace

Console::Console(int input_fd, std::FILE* output) : input_fd_(input_fd), output_(output) {
    const HANDLE input = handle_of(input_fd);
    input_is_pipe_ = input && ::GetFileType(input) == FILE_TYPE_PIPE;
    // The reader starts with the first prompt: a console that is never read keeps its input.
}

Console::~Console() {
    {
        std::lock_guard lock(g_bound_mutex);
        if (g_bound == this) g_bound = nullptr;
    }
    if (reader_thread_) {
        quitting_.store(true);
        const HANDLE thread = static_cast<HANDLE>(reader_thread_);
        // The reader may be blocked in a read: cancel it until it has ended.
        while (::WaitForSingleObject(thread, 10) == WAIT_TIMEOUT) ::CancelSynchronousIo(thread);
        ::CloseHandle(thread);
    }
}

void Console::watch() {
    std::call_once(reader_started_, [this] {
        reader_thread_ = reinterpret_cast<void*>(::_beginthreadex(nullptr, 0, &ConsoleReader::run, this, 0, nullptr));
        if (!reader_thread_) {
            get_logger("platform")->error("[CONSOLE] Could not start the input reader: {}", std::strerror(errno));
            std::lock_guard lock(buffer_mutex_);
            eof_ = true;
        }
    });
}

void Console::interrupt_on_input_end() {
    if (input_end_interrupts_.exchange(true)) return;
    // A pipe is watched for its end from now on, prompt or not.
    if (input_is_pipe_) watch();
    bool ended = false;
    {
        std::lock_guard lock(buffer_mutex_);
        ended = eof_;
    }
    if (ended && input_is_pipe_) mark_interrupted();
}

void Console::mark_interrupted() {
    interrupted_.store(true);
    {
        std::lock_guard lock(g_bound_mutex);
        if (g_bound == this) g_interruptions.fetch_add(1);
    }
    stop_.request_stop();
    {
        std::lock_guard lock(buffer_mutex_);  // read_line is either waiting or sees the flag
    }
    input_changed_.notify_all();
}

void Console::simulate_interrupt() {
    interrupted_.store(true);
    stop_.request_stop();
    { std::lock_guard lock(buffer_mutex_); }
    input_changed_.notify_all();
}

bool Console::sleep_for(Duration d) { return clock().sleep_for(d, stop_token()); }

void Console::write(std::string_view text) {
    if (!output_) return;
    const int fd = ::_fileno(output_);
    const HANDLE h = fd >= 0 ? handle_of(fd) : nullptr;
    if (!text.empty() && is_console(h)) {
        std::fflush(output_);
        const std::wstring wide = win32::widen(text);
        DWORD written = 0;
        ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), output_);
    std::fflush(output_);
}

std::optional<std::string> Console::read_line(std::string_view prompt) {
    std::lock_guard reader(read_mutex_);
    write(prompt);
    watch();
    std::unique_lock lock(buffer_mutex_);
    while (true) {
        if (interrupted_.load()) {
            lock.unlock();
            mark_interrupted();
            return std::nullopt;
        }
        if (std::optional<std::string> line = take_buffered_line()) return line;
        if (eof_) {
            lock.unlock();
            mark_interrupted();
            return std::nullopt;
        }
        input_changed_.wait(lock);
    }
}

Console& console() {
    static Console* const process_console = [] {
        // UTF-8 both ways for whatever reads the console as bytes (the logger's console sink).
        ::SetConsoleOutputCP(CP_UTF8);
        ::SetConsoleCP(CP_UTF8);
        return new Console(0, stdout);
    }();
    return *process_console;
}

void install_interrupt_handler(Console& target) {
    {
        std::lock_guard lock(g_bound_mutex);
        g_bound = &target;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        if (!::SetConsoleCtrlHandler(&on_console_event, TRUE)) {
            get_logger("platform")->error("[CONSOLE] Could not install the Ctrl+C handler: {}",
                                          win32::error_text(::GetLastError()));
        }
    });
}

void install_interrupt_handler() { install_interrupt_handler(console()); }

unsigned process_interruptions() { return g_interruptions.load(); }

}  // namespace tandrel::platform
