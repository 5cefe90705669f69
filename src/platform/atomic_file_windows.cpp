// Whole-file writes on Windows: the temporary file is flushed (_commit) and moved over the
// target with MoveFileExW write-through. The permission bits have no Windows meaning: who may
// read the file follows the folder's access list (the user's own data folder).
#include "platform/atomic_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/win32_file.h"

namespace tandrel::platform {

namespace {

std::string write_replacing(const std::filesystem::path& target, std::string_view content) {
    const std::filesystem::path tmp = target.wstring() + L".tmp" + std::to_wstring(::GetCurrentProcessId());
    const int fd = ::_wopen(tmp.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) return fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno));
    if (!win32::write_all(fd, content)) {
        const std::string reason = fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno));
        ::_close(fd);
        ::_wunlink(tmp.c_str());
        return reason;
    }
    const int synced = ::_commit(fd);
    const int closed = ::_close(fd);
    if (synced != 0 || closed != 0) {
        const std::string reason = fmt::format("cannot flush {}: {}", tmp.string(), std::strerror(errno));
        ::_wunlink(tmp.c_str());
        return reason;
    }
    if (std::string error = win32::replace_file(tmp, target); !error.empty()) {
        ::_wunlink(tmp.c_str());
        return fmt::format("cannot replace {}: {}", target.string(), error);
    }
    return {};
}

}  // namespace

std::string write_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned) {
    return write_replacing(target, content);
}

std::string write_private_file_atomically(const std::filesystem::path& target, std::string_view content) {
    return write_replacing(target, content);
}

}  // namespace tandrel::platform
