// Durable appends on Windows: _commit (FlushFileBuffers) after every record. NTFS journals the
// folder entries itself, so a folder needs no flush of its own.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/win32_file.h"

namespace tandrel::platform {

std::string sync_directory(const std::filesystem::path&) { return {}; }

DurableAppendFile::~DurableAppendFile() { close(); }

void DurableAppendFile::close() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

std::string DurableAppendFile::open(const std::filesystem::path& path, unsigned) {
    close();
    path_ = path;
    const int flags = _O_RDWR | _O_APPEND | _O_BINARY | _O_NOINHERIT;
    bool created = false;
    int fd = ::_wopen(path.c_str(), flags | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::_wopen(path.c_str(), flags);
    }
    if (fd < 0) return fmt::format("cannot open {}: {}", path.string(), std::strerror(errno));
    fd_ = fd;
    if (created) {
        if (::_commit(fd_) != 0) {
            const std::string reason = fmt::format("cannot flush {}: {}", path.string(), std::strerror(errno));
            close();
            return reason;
        }
        return {};
    }
    const long long size = ::_lseeki64(fd_, 0, SEEK_END);
    if (size < 0) {
        const std::string reason = fmt::format("cannot read {}: {}", path.string(), std::strerror(errno));
        close();
        return reason;
    }
    if (size > 0) {
        char last = '\n';
        if (::_lseeki64(fd_, size - 1, SEEK_SET) < 0 || ::_read(fd_, &last, 1) != 1) {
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
    const long long size = ::_lseeki64(fd_, 0, SEEK_END);
    if (size < 0) return fmt::format("cannot read {}: {}", path_.string(), std::strerror(errno));
    std::string failure;
    if (!win32::write_all(fd_, data)) failure = std::strerror(errno);
    if (failure.empty() && ::_commit(fd_) != 0) failure = std::strerror(errno);
    if (failure.empty()) return {};
    // Cut off what part of the record reached the file, so the next record is not glued to it.
    if (::_chsize_s(fd_, size) == 0) ::_commit(fd_);
    return fmt::format("cannot write {}: {}", path_.string(), failure);
}

}  // namespace tandrel::platform
