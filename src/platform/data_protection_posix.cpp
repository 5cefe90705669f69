#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/text.h"

namespace tandrel::platform {
namespace {

constexpr std::size_t kSecretSize = 32;
constexpr std::string_view kMagic = "TDP1";  // form marker, also authenticated as AAD

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> read_secret(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text("cannot open key file", path);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        error = fmt::format("key file {} is not owned by this user", path.string());
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);  // keep it private to this user
    std::string secret(kSecretSize + 1, '\0');
    std::size_t got = 0;
    while (got < secret.size()) {
        const ssize_t n = ::read(fd, secret.data() + got, secret.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != kSecretSize) {
        error = fmt::format("key file {} is damaged (size {})", path.string(), got);
        return std::nullopt;
    }
    secret.resize(kSecretSize);
    return secret;
}

// Writes a fresh secret under a temporary name and links it into place, so a crash never
// leaves a half-written key and two processes starting at once agree on one key.
std::optional<std::string> create_secret(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        error = fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message());
        return std::nullopt;
    }
    ::chmod(path.parent_path().c_str(), 0700);
    auto secret = crypto::random_bytes(kSecretSize);
    if (!secret) {
        error = "random source failed";
        return std::nullopt;
    }
    const std::filesystem::path tmp =
        path.string() + fmt::format(".tmp{}", static_cast<long>(::getpid()));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno_text("cannot create key file", tmp);
        return std::nullopt;
    }
    const bool written = write_all(fd, *secret) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        error = errno_text("cannot write key file", tmp);
        ::unlink(tmp.c_str());
        return std::nullopt;
    }
    const int linked = ::link(tmp.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (link_errno == EEXIST) return read_secret(path, error);  // another process won
        errno = link_errno;
        error = errno_text("cannot install key file", path);
        return std::nullopt;
    }
    return secret;
}


}  // namespace

DataProtector::DataProtector(std::filesystem::path key_file, std::string machine_id)
    : key_file_(std::move(key_file)), machine_id_(std::move(machine_id)) {}

std::filesystem::path DataProtector::default_key_file() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::path("/tmp") / fmt::format("tandrel-{}", static_cast<long>(::getuid()));
    }
    return base / "tandrel" / "user.key";
}

std::string DataProtector::read_machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        std::string id = trim(ss.str());
        if (!id.empty()) return id;
    }
    return "";
}

DataProtector DataProtector::for_current_user() {
    return DataProtector(default_key_file(), read_machine_id());
}

ProtectResult DataProtector::derive_key(bool create) const {
    std::string error;
    std::error_code ec;
    std::optional<std::string> secret;
    if (std::filesystem::exists(key_file_, ec)) {
        secret = read_secret(key_file_, error);
    } else if (create) {
        secret = create_secret(key_file_, error);
    } else {
        error = fmt::format("no key file {}", key_file_.string());
    }
    if (!secret) return {std::nullopt, error};
    const std::string context = fmt::format("tandrel user data protection v1\n{}\n{}", machine_id_,
                                            static_cast<unsigned long>(::getuid()));
    const auto key = crypto::hmac_sha256(*secret, context);
    return {std::string(reinterpret_cast<const char*>(key.data()), key.size()), ""};
}

ProtectResult DataProtector::protect(std::string_view plaintext) const {
    auto key = derive_key(true);
    if (!key.data) return key;
    auto sealed = crypto::aes256gcm_seal(*key.data, plaintext, kMagic);
    if (!sealed) return {std::nullopt, "encryption failed"};
    return {std::string(kMagic) + *sealed, ""};
}

ProtectResult DataProtector::unprotect(std::string_view sealed) const {
    if (sealed.substr(0, kMagic.size()) != kMagic) return {std::nullopt, "not protected data"};
    auto key = derive_key(false);
    if (!key.data) return key;
    auto plain = crypto::aes256gcm_open(*key.data, sealed.substr(kMagic.size()), kMagic);
    if (!plain) return {std::nullopt, "data protected for another user or machine, or damaged"};
    return {std::move(*plain), ""};
}

}  // namespace tandrel::platform
