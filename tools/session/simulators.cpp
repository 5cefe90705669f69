#include "session/simulators.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tandrel::tools {

namespace {

constexpr Millis kStartTimeout{20000};

std::filesystem::path program_in(const std::filesystem::path& bin_dir, const std::string& name) {
    const auto path = bin_dir / name;
    if (!std::filesystem::exists(path))
        throw std::runtime_error(name + " is missing: " + path.string() + " (build it first)");
    return path;
}

int wait_for_port(ChildProcess& p, const std::string& label) {
    if (!p.wait_for(label + " ", kStartTimeout) || !p.wait_for("\n", kStartTimeout, p.output().find(label)))
        throw std::runtime_error(p.name() + " did not print \"" + label + " <port>\": " +
                                 p.output(Stream::err).substr(0, 500));
    auto port = port_after(p.output(), label);
    if (!port) throw std::runtime_error(p.name() + " printed no port after " + label);
    return *port;
}

std::optional<int> stop_child(ChildProcess& p) {
    if (!p.running()) return p.exit_status();
    p.send_signal(SIGTERM);
    if (auto status = p.wait_exit(Millis(10000))) return status;
    p.kill_now();
    return p.exit_status();
}

ChildOptions server_child(const SimServerOptions& options) {
    ChildOptions child;
    child.program = program_in(options.bin_dir, "tandrel-sim-server");
    child.args = {"--port", std::to_string(options.port)};
    if (options.scenario) {
        child.args.push_back("--scenario");
        child.args.push_back(options.scenario->string());
    }
    child.log_file = options.log_file;
    child.env = options.env;
    return child;
}

ChildOptions tws_child(const SimTwsOptions& options) {
    ChildOptions child;
    child.program = program_in(options.bin_dir, "tandrel-sim-tws");
    child.args = {"--port", std::to_string(options.port), "--control-port", "0", "--tick-ms",
                  std::to_string(options.tick_ms)};
    if (options.fill_delay_ms) {
        child.args.push_back("--fill-delay-ms");
        child.args.push_back(std::to_string(*options.fill_delay_ms));
    }
    if (options.config) {
        child.args.push_back("--config");
        child.args.push_back(options.config->string());
    }
    child.log_file = options.log_file;
    child.env = options.env;
    return child;
}

ChildOptions mt5_child(const SimMt5Options& options) {
    ChildOptions child;
    child.program = program_in(options.bin_dir, "tandrel-sim-mt5");
    child.args = {"--port", std::to_string(options.port), "--control-port", "0", "--tick-ms",
                  std::to_string(options.tick_ms)};
    if (options.scenario) {
        child.args.push_back("--scenario");
        child.args.push_back(options.scenario->string());
    }
    child.log_file = options.log_file;
    return child;
}

}  // namespace

bool loopback_port_free(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
}

std::optional<int> port_after(const std::string& output, const std::string& label) {
    const auto pos = output.find(label + " ");
    if (pos == std::string::npos) return std::nullopt;
    std::size_t i = pos + label.size() + 1;
    int value = 0;
    bool any = false;
    while (i < output.size() && output[i] >= '0' && output[i] <= '9') {
        value = value * 10 + (output[i] - '0');
        any = true;
        ++i;
    }
    if (!any) return std::nullopt;
    return value;
}

SimulatorProcess::SimulatorProcess(ChildOptions child, const std::string& control_prefix)
    : control_("127.0.0.1", 0) {
    process_ = ChildProcess::start(std::move(child));
    port_ = wait_for_port(*process_, "LISTENING");
    if (control_prefix.empty()) {
        control_port_ = wait_for_port(*process_, "CONTROL");
        control_ = JsonHttp("127.0.0.1", control_port_);
    } else {
        control_ = JsonHttp("127.0.0.1", port_, control_prefix);
    }
}

SimulatorProcess::~SimulatorProcess() { stop(); }

std::optional<int> SimulatorProcess::stop() { return stop_child(*process_); }

SimServer::SimServer(const SimServerOptions& options) : SimulatorProcess(server_child(options), "/_control") {}

SimTws::SimTws(const SimTwsOptions& options) : SimulatorProcess(tws_child(options), "") {}

SimMt5::SimMt5(const SimMt5Options& options) : SimulatorProcess(mt5_child(options), "") {}

}  // namespace tandrel::tools
