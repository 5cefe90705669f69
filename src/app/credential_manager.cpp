#include "app/credential_manager.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/local_time.h"
#include "app/tandrel_config.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/host_info.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::app {
namespace fs = std::filesystem;

namespace {

using platform::trim;

std::string xor_with_digest(std::string_view data, std::string_view key_text) {
    const auto key = platform::crypto::sha256(key_text);
    std::string out(data);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ key[i % key.size()]);
    }
    return out;
}

std::optional<nlohmann::ordered_json> parse_object(std::string_view text) {
    auto parsed = platform::json_read::parse_ordered(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

SecureCredentialManager::SecureCredentialManager(platform::SecretStore& os_store,
                                                 std::function<fs::path()> fallback_file,
                                                 platform::DataProtector protector,
                                                 std::function<std::string()> legacy_key_text)
    : os_store_(os_store),
      fallback_file_(std::move(fallback_file)),
      protector_(std::move(protector)),
      legacy_key_text_(std::move(legacy_key_text)),
      log_(platform::get_logger("credentials")) {}

SecureCredentialManager& SecureCredentialManager::instance() {
    static auto os_store = platform::make_os_secret_store();
    static SecureCredentialManager manager(
        *os_store, [] { return TandrelConfig::get_data_path() / std::string(FALLBACK_FILE); },
        platform::DataProtector::for_current_user());
    return manager;
}

std::string SecureCredentialManager::default_legacy_key_text() {
    return fmt::format("{}-{}", platform::host_name(), platform::hardware_address());
}

std::string SecureCredentialManager::encode_earlier_form(std::string_view json_text,
                                                         std::string_view key_text) {
    return platform::crypto::base64_encode(xor_with_digest(json_text, key_text));
}

void SecureCredentialManager::note_os_store_problem(const platform::SecretResult& result,
                                                    std::string_view operation) {
    if (os_store_problem_logged_.exchange(true)) return;
    if (result.status == platform::SecretStatus::unavailable) {
        log_->warn("[CREDENTIALS] Almacen de credenciales del sistema no disponible ({}), usando archivo local",
                   result.error);
    } else {
        log_->warn("[CREDENTIALS] El almacen de credenciales del sistema fallo al {} ({}), usando archivo local",
                   operation, result.error);
    }
}

bool SecureCredentialManager::save_credential(const std::string& key, const std::string& value) {
    return store_credential(key, value).empty();
}

std::string SecureCredentialManager::store_credential(const std::string& key, const std::string& value) {
    try {
        const auto stored = os_store_.store(SERVICE_NAME, key, value);
        if (stored.status == platform::SecretStatus::ok) return {};
        note_os_store_problem(stored, "guardar");

        std::lock_guard lock(file_mutex_);
        const fs::path path = fallback_file_();
        FileContents contents = read_fallback(path);
        if (contents.form == FileForm::unreadable) {
            // Keep what could not be read instead of overwriting it: it may still be recovered.
            const fs::path kept = path.string() + ".unreadable-" +
                                  local_date_text(platform::clock().now_utc()) + "-" +
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                     platform::clock().now_utc().time_since_epoch())
                                                     .count());
            std::error_code ec;
            fs::rename(path, kept, ec);
            if (ec) {
                // Never write over it: the entry it holds may be the only copy of the token.
                log_->error("[CREDENTIALS] Archivo de credenciales ilegible ({}) que no se pudo apartar: {}",
                            contents.error, ec.message());
                return fmt::format("el archivo ilegible {} no se pudo apartar: {}", path.string(), ec.message());
            }
            kept_unreadable_ = kept;
            fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
            log_->warn("[CREDENTIALS] Archivo de credenciales ilegible ({}), guardado como {}",
                       contents.error, kept.filename().string());
            contents.object = nlohmann::ordered_json::object();
        }
        contents.object[key] = value;
        const std::string error = write_fallback(path, contents.object);
        if (!error.empty()) {
            log_->error("[CREDENTIALS] No se pudo guardar la credencial '{}': {}", key, error);
            return fmt::format("almacén del sistema: {}; archivo {}: {}", stored.error, path.string(), error);
        }
        return {};
    } catch (const std::exception& e) {
        log_->error("[CREDENTIALS] Error guardando la credencial '{}': {}", key, e.what());
        return e.what();
    }
}

std::filesystem::path SecureCredentialManager::kept_unreadable_file() {
    std::lock_guard lock(file_mutex_);
    return kept_unreadable_;
}

std::optional<std::string> SecureCredentialManager::get_credential(const std::string& key) {
    CredentialRead read = read_credential(key);
    if (read.state != CredentialState::found) return std::nullopt;
    return std::move(read.value);
}

CredentialRead SecureCredentialManager::read_credential(const std::string& key) {
    CredentialRead read;
    read.key_file = protector_.key_file();
    try {
        const auto found = os_store_.lookup(SERVICE_NAME, key);
        if (found.status == platform::SecretStatus::ok && !found.value.empty()) {
            read.state = CredentialState::found;
            read.value = found.value;
            return read;
        }
        if (found.status == platform::SecretStatus::unavailable ||
            found.status == platform::SecretStatus::failed) {
            note_os_store_problem(found, "leer");
        }

        std::lock_guard lock(file_mutex_);
        const fs::path path = fallback_file_();
        FileContents contents = read_fallback(path);
        if (contents.form == FileForm::unreadable) {
            log_->warn("[CREDENTIALS] Archivo de credenciales ilegible: {}", contents.error);
            read.state = CredentialState::unreadable;
            read.problem = contents.error;
            read.unreadable_file = path;
            return read;
        }
        if (contents.form == FileForm::earlier) {
            const std::string error = write_fallback(path, contents.object);
            if (error.empty()) {
                log_->info("[CREDENTIALS] Archivo de credenciales convertido al formato protegido");
            } else {
                log_->warn("[CREDENTIALS] No se pudo convertir el archivo de credenciales: {}", error);
            }
        }
        auto value = platform::json_read::opt_string(contents.object, key);
        if (value && !value->empty()) {
            read.state = CredentialState::found;
            read.value = std::move(*value);
            return read;
        }
        if (found.status == platform::SecretStatus::failed) {
            // The store is there but did not answer: the entry may be in it.
            read.state = CredentialState::unreadable;
            read.problem = found.error;
        }
        return read;
    } catch (const std::exception& e) {
        log_->error("[CREDENTIALS] Error leyendo la credencial '{}': {}", key, e.what());
        read.state = CredentialState::unreadable;
        read.problem = e.what();
        return read;
    }
}

std::optional<std::string> SecureCredentialManager::decode_earlier_form(std::string_view text) const {
    auto decoded = platform::crypto::base64_decode(trim(text));
    if (!decoded) return std::nullopt;
    return xor_with_digest(*decoded, legacy_key_text_());
}

SecureCredentialManager::FileContents SecureCredentialManager::read_fallback(const fs::path& path) const {
    FileContents contents;
    std::error_code ec;
    if (!fs::exists(path, ec)) return contents;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        contents.form = FileForm::unreadable;
        contents.error = "cannot open the file";
        return contents;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    if (trim(text).empty()) return contents;

    const std::string marker_line = std::string(ENVELOPE_MARKER) + "\n";
    if (text.rfind(marker_line, 0) == 0) {
        auto sealed = platform::crypto::base64_decode(trim(std::string_view(text).substr(marker_line.size())));
        if (!sealed) {
            contents.form = FileForm::unreadable;
            contents.error = "damaged protected file";
            return contents;
        }
        auto plain = protector_.unprotect(*sealed);
        if (!plain.data) {
            contents.form = FileForm::unreadable;
            contents.error = plain.error;
            return contents;
        }
        auto object = parse_object(*plain.data);
        if (!object) {
            contents.form = FileForm::unreadable;
            contents.error = "protected content is not a JSON object";
            return contents;
        }
        contents.form = FileForm::current;
        contents.object = std::move(*object);
        return contents;
    }

    auto plain = decode_earlier_form(text);
    auto object = plain ? parse_object(*plain) : std::nullopt;
    if (!object) {
        contents.form = FileForm::unreadable;
        contents.error = "not a credential file of this or an earlier version for this machine";
        return contents;
    }
    contents.form = FileForm::earlier;
    contents.object = std::move(*object);
    return contents;
}

std::string SecureCredentialManager::write_fallback(const fs::path& path,
                                                    const nlohmann::ordered_json& object) const {
    const std::string json_text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto sealed = protector_.protect(json_text);
    if (!sealed.data) return sealed.error;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const std::string file_text = std::string(ENVELOPE_MARKER) + "\n" +
                                  platform::crypto::base64_encode(*sealed.data) + "\n";
    return platform::write_private_file_atomically(path, file_text);
}

}  // namespace tandrel::app
