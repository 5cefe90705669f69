#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tandrel::platform {

namespace {

std::string write_all_or_error(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::strerror(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string sync_directory(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fmt::format("cannot open folder {}: {}", folder.string(), std::strerror(errno));
    const int synced = ::fsync(fd);
    const int saved_errno = errno;
    ::close(fd);
    if (synced != 0) return fmt::format("cannot flush folder {}: {}", folder.string(), std::strerror(saved_errno));
    return {};
}

DurableAppendFile::~DurableAppendFile() { close(); }

void DurableAppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string DurableAppendFile::open(const std::filesystem::path& path, unsigned mode) {
    close();
    path_ = path;
    bool created = false;
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return fmt::format("cannot open {}: {}", path.string(), std::strerror(errno));
    if (::fchmod(fd, mode) != 0) {
        const std::string reason = fmt::format("cannot set the mode of {}: {}", path.string(), std::strerror(errno));
        ::close(fd);
        return reason;
    }
    fd_ = fd;
    if (created) {
        if (::fsync(fd_) != 0) {
            const std::string reason = fmt::format("cannot flush {}: {}", path.string(), std::strerror(errno));
            close();
            return reason;
        }
        std::string reason = sync_directory(path.has_parent_path() ? path.parent_path() : ".");
        if (!reason.empty()) close();
        return reason;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const std::string reason = fmt::format("cannot read {}: {}", path.string(), std::strerror(errno));
        close();
        return reason;
    }
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd_, &last, 1, st.st_size - 1) != 1) {
            const std::string reason = fmt::format("cannot read {}: {}", path.string(), std::strerror(errno));
            close();
            return reason;
        }
        if (last != '\n') {
            std::string reason = append("\n");
            if (!reason.empty()) close();
            return reason;
        }
    }
    return {};
}

std::string DurableAppendFile::append(std::string_view data) {
    if (fd_ < 0) return fmt::format("{} is not open", path_.string());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fmt::format("cannot read {}: {}", path_.string(), std::strerror(errno));
    std::string failure = write_all_or_error(fd_, data);
    if (failure.empty() && ::fsync(fd_) != 0) failure = std::strerror(errno);
    if (failure.empty()) return {};
    // Cut off what part of the record reached the file, so the next record is not glued to it.
    if (::ftruncate(fd_, st.st_size) == 0) ::fsync(fd_);
    return fmt::format("cannot write {}: {}", path_.string(), failure);
}

}  // namespace tandrel::platform
