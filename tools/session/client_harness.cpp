#include "session/client_harness.h"

#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tandrel::tools {

namespace fs = std::filesystem;

namespace {

std::string tail_of(const std::string& text, std::size_t n = 1500) {
    return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

std::size_t expect_prompt(ChildProcess& client, const std::string& prompt, Millis timeout, std::size_t from) {
    auto after = client.wait_for(prompt, timeout, from);
    if (!after)
        throw std::runtime_error("the client did not ask \"" + prompt + "\"; its console:\n" +
                                 tail_of(client.output()) + "\n-- its log:\n" + tail_of(client.output(Stream::err)));
    return *after;
}

void type_answer(ChildProcess& client, const std::string& prompt, const std::string& answer, const TypedAnswer& typed) {
    if (typed) typed(prompt, answer);
    client.write_input(answer + "\n");
}

// The number in front of `name` in a menu of lines "   {n}. {name}" printed after `from`.
std::optional<int> menu_number(const std::string& console, std::size_t from, const std::string& name) {
    std::istringstream lines(console.substr(std::min(from, console.size())));
    std::string line;
    std::optional<int> found;
    while (std::getline(lines, line)) {
        const auto dot = line.find(". ");
        if (dot == std::string::npos) continue;
        const std::string number = line.substr(0, dot);
        const auto digits = number.find_first_not_of(' ');
        if (digits == std::string::npos || number.find_first_not_of("0123456789", digits) != std::string::npos)
            continue;
        if (line.substr(dot + 2) == name) found = std::stoi(number.substr(digits));
    }
    return found;
}

std::string utc_now_iso() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

}  // namespace

ClientFolder::ClientFolder(const std::string& prefix, const std::vector<fs::path>& terms_sources,
                           const fs::path& parent) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder like " + pattern);
    base_ = pattern;
    fs::create_directories(base_ / "home");
    fs::create_directories(base_ / "config");
    for (const auto& folder : terms_sources) {
        std::error_code ec;
        if (fs::exists(folder / "Disclaimer.md", ec)) {
            fs::copy_file(folder / "Disclaimer.md", base_ / "Disclaimer.md", fs::copy_options::overwrite_existing);
            break;
        }
    }
}

ClientFolder::~ClientFolder() {
    if (keep_) return;
    std::error_code ec;
    fs::remove_all(base_, ec);
}

void ClientFolder::write_config(const Json& config) const {
    fs::create_directories(data());
    std::ofstream out(config_file(), std::ios::binary | std::ios::trunc);
    out << config.dump(2);
    if (!out) throw std::runtime_error("cannot write " + config_file().string());
}

Json ClientFolder::read_config() const {
    std::ifstream in(config_file(), std::ios::binary);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    Json j = Json::parse(text.str(), nullptr, false);
    return j.is_discarded() ? Json(nullptr) : j;
}

std::unique_ptr<ChildProcess> start_client(const ClientRunOptions& options) {
    if (!options.folder) throw std::runtime_error("start_client needs a client folder");
    const ClientProgram& client = options.client;
    const fs::path program = client.program.empty() ? options.bin_dir / "tandrel" : client.program;
    if (!fs::exists(program)) throw std::runtime_error("the client is missing: " + program.string() + " (build it first)");
    const fs::path& base = options.folder->base();
    ChildOptions child;
    child.program = program;
    if (!client.launcher.empty()) {
        child.program = client.launcher.front();
        child.args.assign(client.launcher.begin() + 1, client.launcher.end());
        child.args.push_back(program.string());
    }
    child.windows_line_ends = client.windows_line_ends;
    child.cwd = base;
    child.stdin_pipe = true;
    child.log_file = options.log_file;
    child.on_stdout_line = options.on_console_line;
    child.env = {
        {"TANDREL_BASE_DIR", base.string()},
        {"SERVER_URL", options.server_url},
        {"BASE_SERVER_IP", options.server_base_url},
        {"HOME", (base / "home").string()},
        {"XDG_CONFIG_HOME", (base / "config").string()},
        // No session bus: the credential store falls back to the file in the data folder.
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"USERNAME", std::nullopt},
    };
    for (const auto& [name, value] : client.env) child.env[name] = value;
    for (const auto& [name, value] : options.env) child.env[name] = value;
    return ChildProcess::start(std::move(child));
}

const std::vector<std::string>& console_prompts() {
    static const std::vector<std::string> prompts = {
        "Escribe 'ACEPTO' para continuar o 'RECHAZO' para salir: ", "[PAUSE] Presiona Enter para continuar...",
        "Elija un numero: ", "Select broker (number): ", "Opcion (1-4): "};
    return prompts;
}

std::size_t answer_first_run(ChildProcess& client, const std::string& broker, Millis prompt_timeout,
                             const TypedAnswer& note) {
    const std::string terms = "Escribe 'ACEPTO' para continuar o 'RECHAZO' para salir: ";
    std::size_t at = expect_prompt(client, terms, prompt_timeout, 0);
    type_answer(client, terms, "ACEPTO", note);

    const std::string pause = "[PAUSE] Presiona Enter para continuar...";
    at = expect_prompt(client, pause, prompt_timeout, at);
    type_answer(client, pause, "", note);

    const std::string market_title = "[MARKET] SELECCION DE MERCADO";
    const std::size_t menu_start = expect_prompt(client, market_title, prompt_timeout, at);
    const std::string market_prompt = "Elija un numero: ";
    at = expect_prompt(client, market_prompt, prompt_timeout, menu_start);
    const auto nasdaq = menu_number(client.output(), menu_start, "NASDAQ");
    if (!nasdaq) throw std::runtime_error("the market menu offers no NASDAQ:\n" + tail_of(client.output()));
    type_answer(client, market_prompt, std::to_string(*nasdaq), note);

    const std::string broker_title = "[STATS] BROKER SELECTION";
    const std::size_t brokers_start = expect_prompt(client, broker_title, prompt_timeout, at);
    const std::string broker_prompt = "Select broker (number): ";
    at = expect_prompt(client, broker_prompt, prompt_timeout, brokers_start);
    const auto number = menu_number(client.output(), brokers_start, broker);
    if (!number)
        throw std::runtime_error("the broker menu offers no \"" + broker + "\":\n" + tail_of(client.output()));
    type_answer(client, broker_prompt, std::to_string(*number), note);
    if (broker == "multi") {
        // The multi-broker mode's requirements, read before going on.
        at = expect_prompt(client, pause, prompt_timeout, at);
        type_answer(client, pause, "", note);
    }
    return at;
}

std::size_t answer_start_menu(ChildProcess& client, const std::string& option, Millis prompt_timeout,
                              std::size_t from, const TypedAnswer& note) {
    const std::string prompt = "Opcion (1-4): ";
    const std::size_t at = expect_prompt(client, prompt, prompt_timeout, from);
    type_answer(client, prompt, option, note);
    return at;
}

Json ibkr_config_for_port(int port) {
    return Json{{"host", "127.0.0.1"}, {"port", port}, {"client_id", 1}, {"auto_start", false}, {"auto_detect", false}};
}

Json client_config(const Json& broker_config, const std::string& market, const std::string& broker) {
    Json config = Json::object();
    config["market"] = market;
    config["broker"] = broker;
    config["broker_config"] = broker_config;
    config["created_at"] = utc_now_iso();
    config["version"] = "4.0.2";
    return config;
}

}  // namespace tandrel::tools
