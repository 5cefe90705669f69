#include "platform/new_file_writer.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/win32_file.h"

namespace tandrel::platform {

NewFileWriter::NewFileWriter(std::filesystem::path path) : path_(std::move(path)) {
    ::_wunlink(path_.c_str());
    fd_ = ::_wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) error_ = "cannot create " + path_.string() + ": " + std::strerror(errno);
}

NewFileWriter::~NewFileWriter() {
    if (fd_ >= 0) ::_close(fd_);
}

bool NewFileWriter::write(std::string_view data) {
    if (!ok()) return false;
    if (win32::write_all(fd_, data)) return true;
    error_ = "cannot write " + path_.string() + ": " + std::strerror(errno);
    return false;
}

bool NewFileWriter::finish() {
    if (fd_ < 0) return false;
    const bool synced = ::_commit(fd_) == 0;
    const bool closed = ::_close(fd_) == 0;
    fd_ = -1;
    if ((!synced || !closed) && error_.empty()) error_ = "cannot flush " + path_.string() + ": " + std::strerror(errno);
    return error_.empty();
}

}  // namespace tandrel::platform
