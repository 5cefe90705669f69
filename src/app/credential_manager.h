#pragma once
// SecureCredentialManager: the client's secrets (the master token "token" and one broker
// connection token per broker, "connection_token_<broker>") in the operating system's credential
// store under the service "QuibexBot_Tandrel", with a protected fallback file in the data folder
// for when that store is not available or refuses.
//
// Fallback file forms:
//   current (the only one written):
//       TANDREL-PROTECTED-CREDENTIALS v1\n
//       <Base64 of the JSON object sealed with platform::DataProtector (this user, this machine)>\n
//     The marker line holds spaces and '-', which Base64 text never does, so it can never be
//     taken for the earlier form.
//   earlier (read only): one line of Base64 text; the decoded bytes XOR-ed with the SHA-256 of
//     "<host name>-<48-bit hardware address in decimal>" (byte i with key byte i mod 32) give the
//     JSON text. After a successful read the file is rewritten at once in the current form.
// The file is always written 0600. A save never writes over a file that cannot be read: that
// file is set aside as ".credentials.unreadable-<date>-<seconds>" first (the save fails when it
// cannot be), since it may hold the only copy of the token.
#include <filesystem>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "platform/data_protection.h"
#include "platform/secret_store.h"

namespace tandrel::app {

// What a read found. `unreadable` means a store exists but could not be read: the fallback
// file does not decrypt (the per-user key is missing or another one, the folder came from
// another user or machine, the file is damaged), or the operating system's store failed to
// answer and the file holds no such entry. The value may be there; it must not be replaced.
enum class CredentialState { found, absent, unreadable };

struct CredentialRead {
    CredentialState state = CredentialState::absent;
    std::string value;                    // when found
    std::string problem;                  // when unreadable: why, for the user and the log
    std::filesystem::path unreadable_file;  // the fallback file that does not decrypt, if that is it
    std::filesystem::path key_file;         // where the per-user key is looked for
};

class SecureCredentialManager {
public:
    static constexpr std::string_view SERVICE_NAME = "QuibexBot_Tandrel";
    static constexpr std::string_view FALLBACK_FILE = ".credentials";
    static constexpr std::string_view ENVELOPE_MARKER = "TANDREL-PROTECTED-CREDENTIALS v1";

    // fallback_file is asked at every use (the data folder may move with TANDREL_BASE_DIR);
    // legacy_key_text gives "<host name>-<hardware address>" for the earlier form.
    SecureCredentialManager(platform::SecretStore& os_store,
                            std::function<std::filesystem::path()> fallback_file,
                            platform::DataProtector protector,
                            std::function<std::string()> legacy_key_text = default_legacy_key_text);

    // The OS store first; the fallback file when that is unavailable or fails. True when either
    // succeeded. Never throws.
    bool save_credential(const std::string& key, const std::string& value);
    // The same, with the reason when nothing could store it (empty text on success).
    std::string store_credential(const std::string& key, const std::string& value);
    // The OS store's value when it is not empty, else the fallback file's entry, else no value.
    // Never throws.
    std::optional<std::string> get_credential(const std::string& key);
    // The same, telling a missing entry from a store that exists but cannot be read.
    CredentialRead read_credential(const std::string& key);

    // The fallback file and the per-user key file this manager uses now.
    std::filesystem::path fallback_file() const { return fallback_file_(); }
    const std::filesystem::path& key_file() const { return protector_.key_file(); }
    // Where the last unreadable fallback file was kept when a save replaced it (empty if none).
    std::filesystem::path kept_unreadable_file();

    // The process-wide manager: the Secret Service, TandrelData/.credentials, this user's key.
    static SecureCredentialManager& instance();
    static std::string default_legacy_key_text();

    // The earlier form of a JSON text (for tests and tools that must produce one).
    static std::string encode_earlier_form(std::string_view json_text, std::string_view key_text);

private:
    enum class FileForm { none, current, earlier, unreadable };
    struct FileContents {
        FileForm form = FileForm::none;
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        std::string error;  // why an existing file could not be read
    };

    FileContents read_fallback(const std::filesystem::path& path) const;
    std::string write_fallback(const std::filesystem::path& path,
                               const nlohmann::ordered_json& object) const;
    std::optional<std::string> decode_earlier_form(std::string_view text) const;
    void note_os_store_problem(const platform::SecretResult& result, std::string_view operation);

    platform::SecretStore& os_store_;
    std::function<std::filesystem::path()> fallback_file_;
    platform::DataProtector protector_;
    std::function<std::string()> legacy_key_text_;
    std::shared_ptr<spdlog::logger> log_;
    std::mutex file_mutex_;
    std::atomic<bool> os_store_problem_logged_{false};
    std::filesystem::path kept_unreadable_;  // guarded by file_mutex_
};

}  // namespace tandrel::app
