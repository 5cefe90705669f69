#include "brokers/ibkr/platform_launcher.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {


using platform::lower;

bool contains_any(const std::string& haystack, const std::vector<std::string>& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const std::string& n) { return haystack.find(n) != std::string::npos; });
}

bool is_launchable(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) return false;
    const std::string name = lower(entry.path().filename().string());
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) return true;
#ifdef _WIN32
    return false;  // on Windows only an .exe starts
#else
    return ::access(entry.path().c_str(), X_OK) == 0;
#endif
}

// os.walk top-down: the files of a folder before the folders below it, names in sorted order
// so the result does not depend on the file system's listing order.
std::optional<fs::path> walk_for(const fs::path& folder, const std::string& file_name) {
    std::vector<fs::directory_entry> files;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            folders.push_back(entry.path());
        } else {
            files.push_back(entry);
        }
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::sort(folders.begin(), folders.end());
    for (const auto& f : files) {
        if (f.path().filename() == file_name && is_launchable(f)) return f.path();
    }
    for (const auto& sub : folders) {
        std::error_code ec;
        if (!fs::is_directory(sub, ec)) continue;
        try {
            if (auto found = walk_for(sub, file_name)) return found;
        } catch (const fs::filesystem_error&) {
            // An unreadable sub-folder is passed over, as a walk does.
        }
    }
    return std::nullopt;
}

// Sub-folders whose names are whole numbers, the highest first (numeric order: 10 before 9).
std::vector<fs::path> version_folders(const fs::path& folder) {
    std::vector<std::pair<unsigned long long, fs::path>> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (!entry.is_directory(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.size() > 18 ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
            continue;
        }
        found.emplace_back(std::stoull(name), entry.path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

}  // namespace

PlatformKeywords platform_keywords(int port) {
    if (port == 4001 || port == 4002) return {{"ibgateway"}, "IB Gateway"};
    if (port == 7496 || port == 7497) return {{"tws"}, "TWS"};
    return {{"ibgateway", "tws", "jts"}, "IB Gateway/TWS"};
}

std::optional<platform::ProcessInfo> find_platform_process(const std::vector<platform::ProcessInfo>& processes,
                                                           int port) {
    const PlatformKeywords kw = platform_keywords(port);
    for (const auto& p : processes) {
        const std::string name = lower(p.name);
        const std::string exe = lower(p.executable);
        const std::string cmd = lower(p.command_line());
        const bool by_path = contains_any(exe, kw.keywords) || contains_any(cmd, kw.keywords);
        if (name.find("java") != std::string::npos) {
            if (by_path) return p;
        } else if (contains_any(name, kw.keywords) || by_path) {
            return p;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> default_search_paths() {
    std::vector<fs::path> paths = {
        "C:\\Jts\\ibgateway",
        "C:\\Jts\\tws",
        "C:\\Program Files\\IB Gateway",
        "C:\\Program Files\\TWS API",
        "C:\\Program Files (x86)\\IB Gateway",
        "C:\\Program Files (x86)\\TWS API",
    };
    if (const char* home = std::getenv("HOME"); home && *home) {
        paths.push_back(fs::path(home) / "Jts" / "ibgateway");
        paths.push_back(fs::path(home) / "Jts" / "tws");
    }
    paths.push_back("/opt/ibgateway");
    paths.push_back("/opt/Jts/ibgateway");
    paths.push_back("/opt/tws");
    paths.push_back("/opt/Jts/tws");
    return paths;
}

const std::vector<std::string>& executable_names() {
    static const std::vector<std::string> names = {"ibgateway.exe", "ibgateway", "tws.exe", "tws"};
    return names;
}

std::optional<fs::path> search_executable(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!fs::exists(folder, ec)) continue;
        try {
            const std::string lowered = lower(folder.string());
            if (lowered.find("ibgateway") != std::string::npos || lowered.find("tws") != std::string::npos) {
                for (const auto& version : version_folders(folder)) {
                    for (const auto& name : executable_names()) {
                        if (auto found = walk_for(version, name)) return found;
                    }
                }
            } else {
                for (const auto& name : executable_names()) {
                    if (auto found = walk_for(folder, name)) return found;
                }
            }
        } catch (const std::exception& e) {
            log()->error("Error buscando en {}: {}", folder.string(), e.what());
        }
    }
    return std::nullopt;
}

PlatformLauncher::PlatformLauncher(std::string host, int port, int startup_timeout_s)
    : host_(std::move(host)),
      port_(port),
      startup_timeout_s_(startup_timeout_s),
      processes_([] { return platform::list_processes(); }),
      search_paths_(default_search_paths()) {}

bool PlatformLauncher::is_broker_running() const {
    const PlatformKeywords kw = platform_keywords(port_);
    try {
        if (auto p = find_platform_process(processes_(), port_)) {
            log()->info(" {} ya corriendo: {} (PID: {})", kw.name, p->name, p->pid);
            return true;
        }
        log()->info("  {} no esta corriendo", kw.name);
        return false;
    } catch (const std::exception& e) {
        log()->error("Error verificando proceso IB: {}", e.what());
        return false;
    }
}

bool PlatformLauncher::is_port_available() const {
    try {
        if (platform::is_port_open(host_, port_, 2000ms)) {
            log()->info(" Puerto {} disponible", port_);
            return true;
        }
        log()->info("  Puerto {} no disponible", port_);
        return false;
    } catch (const std::exception& e) {
        log()->error("Error verificando puerto: {}", e.what());
        return false;
    }
}

std::optional<fs::path> PlatformLauncher::find_gateway_executable() const {
    log()->info(" Buscando ejecutable de IB Gateway/TWS...");
    return search_executable(search_paths_);
}

bool PlatformLauncher::start_broker_platform(bool skip_port_check) {
    auto& clock = platform::clock();
    const auto interrupted = [] {
        log()->info(" Espera de IB Gateway/TWS interrumpida: cierre solicitado");
        return false;
    };
    try {
        if (is_broker_running()) {
            log()->info(" IB Gateway/TWS ya esta corriendo");
            return skip_port_check ? true : is_port_available();
        }
        const auto exe = find_gateway_executable();
        if (!exe) {
            log()->error(" No se encontro ejecutable de IB Gateway/TWS");
            return false;
        }
        log()->info(" Iniciando IB Gateway/TWS: {}", exe->string());
        const platform::SpawnResult spawned = platform::start_process(*exe);
        if (!spawned.ok()) throw std::runtime_error(spawned.error);
        started_pid_ = spawned.pid;
        log()->info(" Proceso iniciado (PID: {})", spawned.pid);

        if (window_ && (port_ == 4001 || port_ == 4002)) {
            if (!clock.sleep_for(8s, stop_)) return interrupted();
            try {
                if (window_()) log()->info(" Ventana IB Gateway traida al frente");
            } catch (...) {
            }
        }
        if (skip_port_check) {
            log()->info(" Esperando estabilizacion (60s)...");
            if (!clock.sleep_for(60s, stop_)) return interrupted();
            return is_broker_running();
        }
        const auto deadline = clock.now_steady() + std::chrono::seconds(std::max(0, startup_timeout_s_));
        while (clock.now_steady() < deadline) {
            if (is_broker_running() && platform::is_port_open(host_, port_, 2000ms)) {
                if (!clock.sleep_for(5s, stop_)) return interrupted();
                return true;
            }
            if (!clock.sleep_for(1s, stop_)) return interrupted();
        }
        log()->error(" Timeout despues de {}s", startup_timeout_s_);
        return false;
    } catch (const std::exception& e) {
        log()->error(" Error iniciando IB: {}", e.what());
        return false;
    }
}

}  // namespace tandrel::brokers::ibkr
