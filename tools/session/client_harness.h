#pragma once
// Running the real client (build/bin/tandrel) the way a person would: a fresh data folder of its
// own (TANDREL_BASE_DIR), the server address in SERVER_URL / BASE_SERVER_IP, no session D-Bus
// (so the token goes to the protected fallback file inside that folder, not to the user's
// keyring), and a console on a pipe whose answers are typed after the client's prompts appear.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/child_process.h"
#include "session/json_http.h"

namespace tandrel::tools {

// A temporary folder laid out as the client's base folder; removed on destruction unless kept.
class ClientFolder {
public:
    // Creates <parent>/<prefix>XXXXXX; Disclaimer.md is copied from the first of `terms_sources`
    // that has it.
    ClientFolder(const std::string& prefix, const std::vector<std::filesystem::path>& terms_sources,
                 const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~ClientFolder();
    ClientFolder(const ClientFolder&) = delete;
    ClientFolder& operator=(const ClientFolder&) = delete;

    const std::filesystem::path& base() const { return base_; }
    std::filesystem::path data() const { return base_ / "TandrelData"; }
    std::filesystem::path config_file() const { return data() / "tandrel_config.json"; }
    std::filesystem::path logs() const { return data() / "logs"; }
    void write_config(const Json& config) const;
    Json read_config() const;  // null when missing or unreadable
    void keep(bool keep) { keep_ = keep; }

private:
    std::filesystem::path base_;
    bool keep_ = false;
};

// Another client than the build's own: the Windows build run through Wine, for instance.
struct ClientProgram {
    std::filesystem::path program;       // empty: bin_dir / "tandrel"
    std::vector<std::string> launcher;   // the program that runs it, if any; the executable comes last
    std::map<std::string, std::optional<std::string>> env;  // its own variables (Wine's prefix)
    bool windows_line_ends = false;      // it ends its lines with "\r\n"; they are read as "\n"
};

struct ClientRunOptions {
    std::filesystem::path bin_dir;
    ClientProgram client;
    const ClientFolder* folder = nullptr;
    std::string server_base_url;  // BASE_SERVER_IP: "http://127.x.y.z" (the market's port follows)
    std::string server_url;       // SERVER_URL: the address used before a market is known
    std::filesystem::path log_file;
    std::function<void(std::string_view)> on_console_line;
    std::map<std::string, std::optional<std::string>> env;  // more variables (the simulated clock)
};

std::unique_ptr<ChildProcess> start_client(const ClientRunOptions& options);

// The first-run wizard: terms ("ACEPTO"), the token display (Enter), the market menu (the
// number of "NASDAQ") and the broker menu (the number of `broker`). Throws std::runtime_error
// with the console text when a prompt does not come. Returns the console offset after the last
// answer.
// `typed` is told every (prompt, answer) pair as it is typed.
using TypedAnswer = std::function<void(const std::string& prompt, const std::string& answer)>;
std::size_t answer_first_run(ChildProcess& client, const std::string& broker, Millis prompt_timeout,
                             const TypedAnswer& typed = {});

// The start menu of a configured client: answers `option` at "Opcion (1-4): ".
std::size_t answer_start_menu(ChildProcess& client, const std::string& option, Millis prompt_timeout,
                              std::size_t from = 0, const TypedAnswer& typed = {});

// The prompts the client writes without a line break after them (the answer follows on the
// same line at a terminal).
const std::vector<std::string>& console_prompts();

// The broker configuration of a client pointed at one TWS port, without auto-detection and
// without starting a platform (tests run the TWS simulator themselves).
Json ibkr_config_for_port(int port);
// A configuration file as the wizard writes it, for `broker_config` of `broker`.
Json client_config(const Json& broker_config, const std::string& market = "NASDAQ", const std::string& broker = "ibkr");

}  // namespace tandrel::tools
