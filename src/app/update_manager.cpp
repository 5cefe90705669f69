#include "app/update_manager.h"

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "app/process_control.h"
#include "app/release_signature.h"
#include "app/update_version.h"
#include "server/server_endpoints.h"
#include "platform/crypto.h"
#include "platform/http_download.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/new_file_writer.h"
#include "platform/paths.h"
#include "platform/sha256_stream.h"
#include "platform/url_parts.h"
#include "platform/text.h"

namespace tandrel::app {

namespace fs = std::filesystem;
namespace jr = platform::json_read;

namespace {

using platform::lower;

bool is_sha256_hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

UpdateManager::UpdateManager(platform::HttpClient& http, std::string server_url, std::string token,
                             UpdateSettings settings)
    : http_(http),
      server_url_(std::move(server_url)),
      token_(std::move(token)),
      settings_(std::move(settings)),
      log_(platform::get_logger("update")) {
    executable_ = settings_.executable.empty() ? platform::executable_path() : settings_.executable;
    if (settings_.temp_folder.empty()) settings_.temp_folder = platform::get_temp_path();
    if (settings_.trusted_keys.empty()) settings_.trusted_keys = trusted_release_keys(executable_);
    if (!settings_.handover) settings_.handover = make_update_handover();
}

fs::path UpdateManager::download_path() const { return settings_.temp_folder / kDownloadFileName; }

UpdateCheckResult UpdateManager::check() {
    offer_.reset();
    UpdateCheckResult result;
    try {
        nlohmann::ordered_json body;
        body["token"] = token_;
        body["current_version"] = current_version;
        body["broker"] = "unknown";
        const auto response =
            http_.post_json(server::endpoint_url(server_url_, server::Endpoint::check_updates), body,
                            server::endpoint_request(server::Endpoint::check_updates, token_));
        if (!response.answered()) {
            result.reason = response.error_message;
        } else if (response.status != 200) {
            result.reason = fmt::format("HTTP {}", response.status);
        } else if (const auto answer = response.json(); !answer.is_object()) {
            result.reason = "the answer is not a JSON object";
        } else if (!jr::get_bool(answer, "update_available", false)) {
            result.outcome = UpdateCheckOutcome::no_update;
        } else {
            UpdateOffer offer{jr::get_string(answer, "latest_version"), jr::get_string(answer, "download_url"),
                              jr::get_string(answer, "sha256"), jr::get_string(answer, "signature")};
            result.outcome = UpdateCheckOutcome::no_update;
            if (!is_newer_version(offer.latest_version, current_version)) {
                log_->error("[UPDATE] Actualizacion rechazada: v{} no es posterior a v{}", offer.latest_version,
                            current_version);
            } else if (offer.download_url.empty()) {
                log_->error("[UPDATE] Actualizacion rechazada: la respuesta no trae download_url");
            } else {
                log_->info("[UPDATE] Update available: v{}", offer.latest_version);
                result.outcome = UpdateCheckOutcome::update_available;
                result.offer = offer;
                offer_ = std::move(offer);
            }
        }
    } catch (const std::exception& e) {
        result = UpdateCheckResult{};
        result.reason = e.what();
    }
    if (result.outcome == UpdateCheckOutcome::failed) log_->debug("[UPDATE] Check failed: {}", result.reason);
    return result;
}

std::pair<bool, std::optional<std::string>> UpdateManager::check_for_updates() {
    const auto result = check();
    if (result.outcome != UpdateCheckOutcome::update_available || !result.offer) return {false, std::nullopt};
    return {true, result.offer->download_url};
}

bool UpdateManager::download_and_apply_update(const std::string& download_url) {
    try {
        log_->info("[UPDATE]  Descargando actualización...");
        if (!offer_ || offer_->download_url != download_url) {
            log_->error("[UPDATE] Actualizacion rechazada: {} no viene de la ultima respuesta del servidor", download_url);
            return false;
        }
        return apply(*offer_);
    } catch (const std::exception& e) {
        log_->error("[UPDATE]  Error en actualización: {}", e.what());
        remove_quietly(download_path());
        return false;
    }
}

bool UpdateManager::download_allowed(const std::string& url) const {
    const auto target = platform::parse_url(url);
    if (!target) return false;
    if (target->scheme == "https") return true;
    if (target->scheme != "http") return false;
    // Plain http only for a server on this machine serving a file from this machine.
    const auto server = platform::parse_url(server_url_);
    return server && platform::is_loopback_host(server->host) && platform::is_loopback_host(target->host);
}

bool UpdateManager::served_by_the_server(const std::string& url) const {
    const auto target = platform::parse_url(url);
    const auto server = platform::parse_url(server_url_);
    if (!target || !server) return false;
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return target->scheme == server->scheme && lower(target->host) == lower(server->host);
}

bool UpdateManager::apply(const UpdateOffer& offer) {
    if (!download_allowed(offer.download_url)) {
        log_->error("[UPDATE] Actualizacion rechazada: la descarga no es HTTPS ({})", offer.download_url);
        return false;
    }
    if (executable_.empty()) {
        log_->error("[UPDATE]  Error en actualización: no se conoce la ruta del ejecutable actual");
        return false;
    }
    const fs::path file = download_path();
    const auto digest = download(offer, file);
    if (!digest) return false;

    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size < kMinimumSize) {
        log_->error("[UPDATE] Archivo descargado invalido o muy pequeno");
        remove_quietly(file);
        return false;
    }
    if (const std::string refused = verify(offer, *digest); !refused.empty()) {
        remove_quietly(file);
        log_->error("[UPDATE] Actualizacion rechazada: {}; archivo eliminado", refused);
        return false;
    }
    log_->info("[UPDATE] Firma verificada: v{} ({})", offer.latest_version, release_platform());

    HandoverFiles files{executable_, file, *digest};
    if (const std::string error = settings_.handover->hand_over(files); !error.empty()) {
        log_->error("[UPDATE]  Error en actualización: {}", error);
        remove_quietly(file);
        return false;
    }
    handed_over_ = files;
    return true;
}

std::optional<platform::crypto::Sha256Digest> UpdateManager::download(const UpdateOffer& offer, const fs::path& to) {
    platform::DownloadRequest request;
    request.timeout = settings_.download_timeout;
    // The token identifies the user to the signal server only: a download from another host
    // (a mirror, a CDN) goes without it.
    if (served_by_the_server(offer.download_url)) request.bearer = token_;
    request.chunk_size = kChunkSize;
    request.https_only = platform::parse_url(offer.download_url).value_or(platform::UrlParts{}).scheme == "https";

    std::unique_ptr<platform::NewFileWriter> writer;
    platform::crypto::Sha256Stream hash;
    std::uint64_t downloaded = 0;
    remove_quietly(to);
    const auto result = platform::http_download(
        offer.download_url, request, [&](const platform::DownloadStart& start, std::string_view chunk) {
            if (!writer) {
                log_->info("[UPDATE] Exe actual: {}", executable_.string());
                log_->info("[UPDATE] Guardando en: {}", to.string());
                writer = std::make_unique<platform::NewFileWriter>(to);
            }
            if (!writer->write(chunk)) return false;
            hash.update(chunk);
            downloaded += chunk.size();
            if (start.content_length && *start.content_length > 0 && downloaded % kProgressStep < kChunkSize) {
                const double percent = 100.0 * static_cast<double>(downloaded) / static_cast<double>(*start.content_length);
                log_->info("[UPDATE]  Progreso: {:.1f}%", percent);
            }
            return true;
        });

    const bool written = writer && writer->finish();
    if (result.error == platform::HttpErrorKind::none && !result.stopped_by_sink && result.status != 200) {
        log_->error("[UPDATE]  Error descargando: HTTP {}", result.status);
        remove_quietly(to);
        return std::nullopt;
    }
    if (!result.complete() || (writer && !written)) {
        std::string reason = writer && !writer->error().empty() ? writer->error() : result.error_message;
        if (reason.empty()) reason = "la descarga no termino";
        log_->error("[UPDATE]  Error en actualización: {}", reason);
        remove_quietly(to);
        return std::nullopt;
    }
    if (writer) {
        log_->info("[UPDATE] Descarga completada");
        log_->info("[UPDATE] Exe nuevo: {}", to.string());
    }
    return hash.finish();
}

std::string UpdateManager::verify(const UpdateOffer& offer, const platform::crypto::Sha256Digest& digest) const {
    if (offer.sha256.empty() || offer.signature.empty()) return "la respuesta no trae sha256 y signature";
    if (!is_sha256_hex(offer.sha256)) return "sha256 no es un SHA-256 en hexadecimal";
    const std::string actual = platform::crypto::to_hex(digest);
    if (lower(offer.sha256) != actual) return "el SHA-256 del archivo no coincide con el publicado";
    const auto signature = platform::crypto::base64_decode(offer.signature);
    if (!signature) return "signature no es Base64";
    const std::string message = release_signing_message(offer.latest_version, release_platform(), actual);
    if (!signed_by_any(settings_.trusted_keys, message, *signature)) return "firma no valida para esta version";
    return {};
}

void UpdateManager::end_process() {
    if (!handed_over_) throw std::logic_error("end_process without a hand-over");
    settings_.handover->end_process(*handed_over_);
    throw ProcessExit{0};  // a hand-over that returned: end all the same
}

}  // namespace tandrel::app
