#pragma once
// The console terms of use and the record of their acceptance: one JSON line per acceptance in
// "disclaimer_acceptance.log", and the record not yet delivered to the signal server in
// "disclaimer_pending_sync.json" until POST /api/disclaimer_acceptance takes it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "platform/console.h"
#include "platform/http_client.h"

namespace tandrel::app {

class DisclaimerRecord {
public:
    static constexpr std::string_view DISCLAIMER_VERSION = "15.0";
    static constexpr std::string_view ACCEPTANCE_LOG = "disclaimer_acceptance.log";
    static constexpr std::string_view PENDING_FILE = "disclaimer_pending_sync.json";
    static constexpr std::string_view TERMS_FILE = "Disclaimer.md";

    struct Places {
        std::filesystem::path data_folder;
        // Folders searched for Disclaimer.md in order; the first is named when none has it.
        std::vector<std::filesystem::path> terms_folders;
        // Where an earlier version left its pending record and acceptance log.
        std::filesystem::path working_folder;
    };

    // places is asked at every use; the default: the data folder, the executable's folder then
    // the base folder for the terms, the working folder.
    DisclaimerRecord(platform::Console& console, platform::HttpClient& http,
                     std::function<Places()> places = default_places, bool clear_screen = false);

    static Places default_places();

    // The console terms; true when accepted. token: the master token held, or empty.
    // Throws UserInterrupt on Ctrl+C / end of input.
    bool show_disclaimer(const std::string& token, const std::string& server_url);

    // {accepted_at, ip_address, system_info, version, disclaimer_version} for now.
    nlohmann::ordered_json build_record() const;
    std::string get_ip_address() const;

    bool send_acceptance_to_server(const nlohmann::ordered_json& record, const std::string& token,
                                   const std::string& server_url);
    void sync_pending_disclaimer(const std::string& token, const std::string& server_url);

private:
    void print(std::string_view line = "") const;
    void wait_for_enter_to_exit() const;
    void record_acceptance(const std::string& token, const std::string& server_url);
    bool write_pending(const std::filesystem::path& data_folder, const nlohmann::ordered_json& record) const;
    void migrate_earlier_layout(const Places& places) const;

    platform::Console& console_;
    platform::HttpClient& http_;
    std::function<Places()> places_;
    bool clear_screen_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::app
