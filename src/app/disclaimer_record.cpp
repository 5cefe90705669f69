#include "app/disclaimer_record.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/console_text.h"
#include "app/process_control.h"
#include "app/tandrel_config.h"
#include "model/trading_types.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "server/server_client.h"

namespace tandrel::app {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

using platform::upper;

// True when text is well-formed UTF-8.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80) extra = 0;
        else if ((c >> 5) == 0x6) extra = 1;
        else if ((c >> 4) == 0xE) extra = 2;
        else if ((c >> 3) == 0x1E) extra = 3;
        else return false;
        if (extra > 0 && i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string dump_record(const ordered_json& record, int indent) {
    return record.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Moves from to to (across file systems too); false when it could not.
bool move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return false;
    fs::remove(from, ec);
    return true;
}

}  // namespace

DisclaimerRecord::DisclaimerRecord(platform::Console& console, platform::HttpClient& http,
                                   std::function<Places()> places, bool clear_screen)
    : console_(console),
      http_(http),
      places_(std::move(places)),
      clear_screen_(clear_screen),
      log_(platform::get_logger("disclaimer")) {}

DisclaimerRecord::Places DisclaimerRecord::default_places() {
    Places places;
    places.data_folder = TandrelConfig::get_data_path();
    const fs::path exe = platform::executable_path();
    if (!exe.empty()) places.terms_folders.push_back(exe.parent_path());
    const fs::path base = TandrelConfig::get_base_path();
    if (places.terms_folders.empty() || places.terms_folders.front() != base) {
        places.terms_folders.push_back(base);
    }
    std::error_code ec;
    places.working_folder = fs::current_path(ec);
    return places;
}

void DisclaimerRecord::print(std::string_view line) const { print_line(console_, line); }

void DisclaimerRecord::wait_for_enter_to_exit() const {
    if (!console_.read_line("\nPresiona ENTER para salir...")) throw UserInterrupt{};
}

bool DisclaimerRecord::show_disclaimer(const std::string& token, const std::string& server_url) {
    const Places places = places_();
    fs::path terms_path = places.terms_folders.empty()
                              ? fs::path(std::string(TERMS_FILE))
                              : places.terms_folders.front() / std::string(TERMS_FILE);
    for (const auto& folder : places.terms_folders) {
        std::error_code ec;
        if (fs::exists(folder / std::string(TERMS_FILE), ec)) {
            terms_path = folder / std::string(TERMS_FILE);
            break;
        }
    }

    std::string terms;
    std::error_code ec;
    if (!fs::exists(terms_path, ec)) {
        log_->error("❌ No se encontró el archivo Disclaimer.md en: {}", terms_path.string());
        print("\nERROR: Archivo Disclaimer.md no encontrado.");
        print();
        print("Por favor, asegúrate de que el archivo Disclaimer.md está en la misma carpeta ");
        print("que este programa.");
        print();
        print("El bot no puede iniciarse sin el disclaimer.");
        wait_for_enter_to_exit();
        return false;
    }
    std::string read_error;
    if (fs::is_directory(terms_path, ec)) {
        read_error = fmt::format("Is a directory: '{}'", terms_path.string());
    } else {
        std::ifstream in(terms_path, std::ios::binary);
        if (!in) {
            read_error = fmt::format("Permission denied: '{}'", terms_path.string());
        } else {
            std::stringstream ss;
            ss << in.rdbuf();
            terms = ss.str();
            if (!valid_utf8(terms)) read_error = "the file is not valid UTF-8 text";
        }
    }
    if (!read_error.empty()) {
        log_->error("❌ Error leyendo Disclaimer.md: {}", read_error);
        print("\nERROR: No se pudo leer el archivo Disclaimer.md");
        print();
        print("Error: " + read_error);
        print();
        print("El bot no puede iniciarse sin el disclaimer.");
        wait_for_enter_to_exit();
        return false;
    }

    clear_console(console_, clear_screen_);
    print(terms);
    print("\n" + rule('=', 79));
    print(center("DEBES ACEPTAR ESTE DISCLAIMER PARA CONTINUAR", 79));
    print(rule('=', 79));
    print();

    while (true) {
        auto answer = console_.read_line("Escribe 'ACEPTO' para continuar o 'RECHAZO' para salir: ");
        if (!answer) throw UserInterrupt{};
        const std::string word = upper(*answer);
        if (word == "ACEPTO" || word == "ACCEPT") {
            print("\n✅ Disclaimer aceptado. Continuando con la configuración...\n");
            record_acceptance(token, server_url);
            if (!console_.sleep_for(std::chrono::seconds(2))) throw UserInterrupt{};
            return true;
        }
        if (word == "RECHAZO" || word == "DECLINE") {
            print("\n[ERROR] Disclaimer declined. Installation cancelled.\n");
            print("You cannot use this software without accepting the disclaimer.");
            print("Thank you for your consideration.\n");
            return false;
        }
        print("[ERROR] Invalid input. Please type 'ACCEPT' or 'DECLINE'\n");
    }
}

void DisclaimerRecord::record_acceptance(const std::string& token, const std::string& server_url) {
    const ordered_json record = build_record();
    const fs::path data_folder = places_().data_folder;
    try {
        std::ofstream log_file(data_folder / std::string(ACCEPTANCE_LOG), std::ios::app | std::ios::binary);
        if (!log_file) throw std::runtime_error("cannot open " + std::string(ACCEPTANCE_LOG));
        log_file << dump_record(record, -1) << "\n";
        log_file.flush();
        if (!log_file) throw std::runtime_error("cannot write " + std::string(ACCEPTANCE_LOG));
        log_->info("[DISCLAIMER] Acceptance saved locally");
    } catch (const std::exception& e) {
        log_->warn("[DISCLAIMER] Could not save locally: {}", e.what());
    }
    if (!token.empty()) {
        if (!send_acceptance_to_server(record, token, server_url)) {
            if (write_pending(data_folder, record)) {
                log_->info("[DISCLAIMER] Saved for later sync with server");
            }
        }
    } else {
        if (write_pending(data_folder, record)) {
            log_->info("[DISCLAIMER] No token yet, will send to server after registration");
        }
    }
}

bool DisclaimerRecord::write_pending(const fs::path& data_folder, const ordered_json& record) const {
    const std::string error = platform::write_file_atomically(
        data_folder / std::string(PENDING_FILE), dump_record(record, 2), 0644);
    if (!error.empty()) log_->debug("[DISCLAIMER] Could not write the pending record: {}", error);
    return error.empty();
}

std::string DisclaimerRecord::get_ip_address() const { return platform::local_ip_address(); }

ordered_json DisclaimerRecord::build_record() const {
    const platform::SystemInfo info = platform::system_info();
    ordered_json record;
    record["accepted_at"] = model::iso8601_utc(platform::clock().now_utc());
    record["ip_address"] = get_ip_address();
    record["system_info"] = {
        {"hostname", info.hostname},
        {"username", info.username},
        {"platform", info.platform},
        {"platform_version", info.platform_version},
        {"processor", info.processor},
        {"machine", info.machine},
    };
    record["version"] = std::string(TandrelConfig::VERSION);
    record["disclaimer_version"] = std::string(DISCLAIMER_VERSION);
    return record;
}

bool DisclaimerRecord::send_acceptance_to_server(const ordered_json& record, const std::string& token,
                                                 const std::string& server_url) {
    try {
        server::DisclaimerAcceptance request;
        request.token = token;
        request.disclaimer_version = std::string(DISCLAIMER_VERSION);
        request.accepted_at = record.is_object() && record.contains("accepted_at") ? record["accepted_at"]
                                                                                  : ordered_json(nullptr);
        request.ip_address = record.is_object() && record.contains("ip_address") ? record["ip_address"]
                                                                                : ordered_json(nullptr);
        request.system_info = record.is_object() && record.contains("system_info") && record["system_info"].is_object()
                                  ? record["system_info"]
                                  : ordered_json::object();
        const server::Reply response = server::ServerClient(http_, server_url).disclaimer_acceptance(request);
        switch (response.error) {
            case platform::HttpErrorKind::none:
                if (response.ok()) {
                    log_->info("[DISCLAIMER] Acceptance sent to server successfully");
                    return true;
                }
                log_->warn("[DISCLAIMER] Server returned {}", response.status);
                return false;
            case platform::HttpErrorKind::timeout:
                log_->warn("[DISCLAIMER] Timeout sending acceptance to server");
                return false;
            case platform::HttpErrorKind::connection:
                log_->warn("[DISCLAIMER] Could not connect to server");
                return false;
            case platform::HttpErrorKind::other:
                log_->error("[DISCLAIMER] Error sending acceptance to server: {}", response.error_message);
                return false;
        }
        return false;
    } catch (const std::exception& e) {
        log_->error("[DISCLAIMER] Error sending acceptance to server: {}", e.what());
        return false;
    }
}

void DisclaimerRecord::migrate_earlier_layout(const Places& places) const {
    std::error_code ec;
    if (places.working_folder.empty() ||
        fs::equivalent(places.working_folder, places.data_folder, ec)) {
        return;
    }
    for (const std::string_view name : {PENDING_FILE, ACCEPTANCE_LOG}) {
        const fs::path old_file = places.working_folder / std::string(name);
        const fs::path new_file = places.data_folder / std::string(name);
        if (fs::exists(old_file, ec) && !fs::exists(new_file, ec) && move_file(old_file, new_file)) {
            log_->info("[MIGRATE] {} → TandrelData/", name);
        }
    }
}

void DisclaimerRecord::sync_pending_disclaimer(const std::string& token, const std::string& server_url) {
    const Places places = places_();
    migrate_earlier_layout(places);
    const fs::path pending = places.data_folder / std::string(PENDING_FILE);
    std::error_code ec;
    if (!fs::exists(pending, ec)) return;
    if (token.empty()) {
        log_->debug("[DISCLAIMER] No token available for pending sync");
        return;
    }
    try {
        std::ifstream in(pending, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + pending.string());
        std::stringstream ss;
        ss << in.rdbuf();
        const auto parsed = platform::json_read::parse_ordered(ss.str());
        if (!parsed || !parsed->is_object()) {
            throw std::runtime_error(std::string(PENDING_FILE) + " does not hold a JSON object");
        }
        in.close();
        if (send_acceptance_to_server(*parsed, token, server_url)) {
            fs::remove(pending, ec);
            log_->info("[DISCLAIMER] Pending acceptance synced with server");
        } else {
            log_->warn("[DISCLAIMER] Could not sync pending acceptance, will retry later");
        }
    } catch (const std::exception& e) {
        log_->error("[DISCLAIMER] Error syncing pending acceptance: {}", e.what());
    }
}

}  // namespace tandrel::app
