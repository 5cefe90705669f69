#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tandrel::platform {

namespace {

std::string write_with_mode(const std::filesystem::path& target, std::string_view content,
                            unsigned mode) {
    const std::filesystem::path tmp =
        target.string() + fmt::format(".tmp{}", static_cast<long>(::getpid()));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno));
    ::fchmod(fd, mode);
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string reason = fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno));
            ::close(fd);
            ::unlink(tmp.c_str());
            return reason;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const int synced = ::fsync(fd);
    const int closed = ::close(fd);
    if (synced != 0 || closed != 0) {
        const std::string reason = fmt::format("cannot flush {}: {}", tmp.string(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return reason;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const std::string reason =
            fmt::format("cannot replace {}: {}", target.string(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return reason;
    }
    return {};
}

}  // namespace

std::string write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                  unsigned mode) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    return write_with_mode(target, content, mode);
}

std::string write_private_file_atomically(const std::filesystem::path& target, std::string_view content) {
    return write_with_mode(target, content, 0600);
}

}  // namespace tandrel::platform
