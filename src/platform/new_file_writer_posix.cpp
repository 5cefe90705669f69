#include "platform/new_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tandrel::platform {

NewFileWriter::NewFileWriter(std::filesystem::path path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) error_ = "cannot create " + path_.string() + ": " + std::strerror(errno);
}

NewFileWriter::~NewFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

bool NewFileWriter::write(std::string_view data) {
    if (!ok()) return false;
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = "cannot write " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool NewFileWriter::finish() {
    if (fd_ < 0) return false;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if ((!synced || !closed) && error_.empty()) error_ = "cannot flush " + path_.string() + ": " + std::strerror(errno);
    return error_.empty();
}

}  // namespace tandrel::platform
