#pragma once
// The bridge as a child process: started with a program, its arguments and extra environment,
// spoken to in lines over its standard input and output. Its standard error is read alongside
// and handed over line by line for the log. One implementation per operating system
// (bridge_process_posix.cpp, bridge_process_windows.cpp); make_bridge_process picks it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::mt5 {

struct BridgeCommand {
    std::string program;                        // searched on PATH when it has no folder
    std::vector<std::string> arguments;         // after the program
    std::map<std::string, std::string> environment;  // added to (or replacing in) the client's own
};

struct LineRead {
    enum class Kind { line, timed_out, closed, too_long };
    Kind kind = Kind::closed;
    std::string text;  // the line without its end, for Kind::line
};

class BridgeProcess {
public:
    virtual ~BridgeProcess() = default;

    // Starts the command. Returns an empty text, or why it could not start (the program does not
    // exist, ...); then nothing runs.
    virtual std::string start(const BridgeCommand& command) = 0;
    // Writes one line (a line end is added). False when the child's input is closed.
    virtual bool write_line(const std::string& line) = 0;
    // The next line of the child's output, waiting at most `timeout`. Lines longer than
    // `max_length` are refused (the rest of the output is then unreliable). Standard-error lines
    // that arrive meanwhile go to `on_error_line`.
    virtual LineRead read_line(std::chrono::milliseconds timeout, std::size_t max_length) = 0;
    // Closes the child's input, gives it `grace` to end, then kills it; reaps it. Idempotent.
    virtual void stop(std::chrono::milliseconds grace) = 0;
    virtual bool running() = 0;
    virtual int pid() const = 0;

    std::function<void(const std::string&)> on_error_line;
};

std::unique_ptr<BridgeProcess> make_bridge_process();

}  // namespace tandrel::mt5
