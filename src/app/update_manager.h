#pragma once
// UpdateManager: asks the signal server whether a newer client exists (POST
// /api/check_updates), downloads it to the temporary folder, checks that the publisher signed
// exactly these bytes as exactly that version, and hands over to it. Any failure before the
// hand-over leaves the installed executable untouched and the start goes on.
//
//     UpdateManager updates(http, server_url, token);
//     updates.current_version = "4.0.2";
//     if (auto [available, url] = updates.check_for_updates(); available) {
//         if (updates.download_and_apply_update(*url)) updates.end_process();  // does not return
//     }
//
// The update answer (status 200): `update_available` (false when missing), `latest_version`,
// `download_url`, and for the authenticity check `sha256` (hex of the file) and `signature`
// (Base64 Ed25519 signature, app/release_signature.h). Refused without a download: a version
// not newer than the running one, a download address that is not HTTPS (plain http only when
// both the server and the download are on this machine).
//
// Runs on the main thread during start-up only.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "app/update_handover.h"
#include "platform/http_client.h"

namespace tandrel::app {

struct UpdateOffer {
    std::string latest_version;
    std::string download_url;
    std::string sha256;     // as the answer gave it
    std::string signature;  // Base64, as the answer gave it
};

enum class UpdateCheckOutcome { update_available, no_update, failed };

struct UpdateCheckResult {
    UpdateCheckOutcome outcome = UpdateCheckOutcome::failed;
    std::optional<UpdateOffer> offer;  // with update_available
    std::string reason;                // with failed: why (no answer, status, not JSON)
};

struct UpdateSettings {
    // The installed executable; empty: the running one.
    std::filesystem::path executable;
    // Where the download goes; empty: the user's temporary folder.
    std::filesystem::path temp_folder;
    // Raw Ed25519 keys trusted for releases; empty: trusted_release_keys(executable).
    std::vector<std::string> trusted_keys;
    std::chrono::milliseconds download_timeout{120000};
    // The hand-over; null: this operating system's.
    std::shared_ptr<UpdateHandover> handover;
};

class UpdateManager {
public:
    static constexpr std::size_t kChunkSize = 8192;
    static constexpr std::uint64_t kMinimumSize = 1000000;
    static constexpr std::uint64_t kProgressStep = 1048576;
    static constexpr const char* kDownloadFileName = "TradingTandrel_UPDATE.exe";

    UpdateManager(platform::HttpClient& http, std::string server_url, std::string token,
                  UpdateSettings settings = {});

    std::string current_version;  // set before each check

    // The check with its outcome told apart (the wizard says "no connection" only on failure).
    UpdateCheckResult check();
    // Whether an update exists, and where it is fetched.
    std::pair<bool, std::optional<std::string>> check_for_updates();
    // True once the new executable has been handed over (the caller must then end the
    // process); false when nothing was changed.
    bool download_and_apply_update(const std::string& download_url);
    // After a successful download_and_apply_update: ends the process (throws ProcessRestart or
    // ProcessExit, handled by the entry).
    [[noreturn]] void end_process();

    const std::filesystem::path& executable() const { return executable_; }
    std::filesystem::path download_path() const;

private:
    bool apply(const UpdateOffer& offer);
    bool download_allowed(const std::string& url) const;
    bool served_by_the_server(const std::string& url) const;
    std::optional<platform::crypto::Sha256Digest> download(const UpdateOffer& offer, const std::filesystem::path& to);
    std::string verify(const UpdateOffer& offer, const platform::crypto::Sha256Digest& digest) const;

    platform::HttpClient& http_;
    std::string server_url_;
    std::string token_;
    UpdateSettings settings_;
    std::filesystem::path executable_;
    std::shared_ptr<spdlog::logger> log_;
    std::optional<UpdateOffer> offer_;   // of the last check that found an update
    std::optional<HandoverFiles> handed_over_;
};

}  // namespace tandrel::app
