// Installing a new executable on Windows: copied beside the target while hashed, flushed, and
// moved over the target with MoveFileExW write-through. A running executable cannot be
// replaced on Windows: the self-update's script waits for the old process to end first.
#include "platform/executable_install.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/sha256_stream.h"
#include "platform/win32_file.h"

namespace tandrel::platform {
namespace {

std::string errno_text() { return std::strerror(errno); }

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::_close(fd);
    }
};

std::string copy_hashed(const std::filesystem::path& source, int out, crypto::Sha256Digest& digest) {
    Fd in{::_wopen(source.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)};
    if (in.fd < 0) return fmt::format("cannot open {}: {}", source.string(), errno_text());
    crypto::Sha256Stream hash;
    std::vector<char> block(64 * 1024);
    for (;;) {
        const int n = ::_read(in.fd, block.data(), static_cast<unsigned>(block.size()));
        if (n < 0) return fmt::format("cannot read {}: {}", source.string(), errno_text());
        if (n == 0) break;
        const std::string_view chunk(block.data(), static_cast<std::size_t>(n));
        hash.update(chunk);
        if (!win32::write_all(out, chunk)) return fmt::format("cannot write the new executable: {}", errno_text());
    }
    digest = hash.finish();
    return {};
}

}  // namespace

std::string install_executable(const std::filesystem::path& source, const std::filesystem::path& target,
                               const crypto::Sha256Digest& expected) {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) return fmt::format("cannot read {}: no such file", target.string());
    const std::filesystem::path staged =
        target.parent_path() / (L"." + target.filename().wstring() + L".update-" + std::to_wstring(::GetCurrentProcessId()));
    ::_wunlink(staged.c_str());
    const int out = ::_wopen(staged.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
    if (out < 0) return fmt::format("cannot create {}: {}", staged.string(), errno_text());
    Fd guard{out};
    auto fail = [&](std::string reason) {
        if (guard.fd >= 0) ::_close(guard.fd);
        guard.fd = -1;
        ::_wunlink(staged.c_str());
        return reason;
    };
    crypto::Sha256Digest copied{};
    if (auto error = copy_hashed(source, out, copied); !error.empty()) return fail(error);
    if (copied != expected) return fail("the file changed after it was checked");
    if (::_commit(out) != 0) return fail(fmt::format("cannot flush the new executable: {}", errno_text()));
    const int closed = ::_close(out);
    guard.fd = -1;
    if (closed != 0) return fail(fmt::format("cannot close the new executable: {}", errno_text()));
    if (std::string error = win32::replace_file(staged, target); !error.empty()) {
        return fail(fmt::format("cannot replace {}: {}", target.string(), error));
    }
    return {};
}

}  // namespace tandrel::platform
