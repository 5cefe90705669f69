#include "platform/executable_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/sha256_stream.h"

namespace tandrel::platform {
namespace {

std::string errno_text() { return std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies source into the open file out, hashing what is written.
std::string copy_hashed(const std::filesystem::path& source, int out, crypto::Sha256Digest& digest) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return fmt::format("cannot open {}: {}", source.string(), errno_text());
    crypto::Sha256Stream hash;
    std::vector<char> block(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fmt::format("cannot read {}: {}", source.string(), errno_text());
        }
        if (n == 0) break;
        hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        if (!write_all(out, block.data(), static_cast<std::size_t>(n))) {
            return fmt::format("cannot write the new executable: {}", errno_text());
        }
    }
    digest = hash.finish();
    return {};
}

}  // namespace

std::string install_executable(const std::filesystem::path& source, const std::filesystem::path& target,
                               const crypto::Sha256Digest& expected) {
    struct stat installed {};
    if (::stat(target.c_str(), &installed) != 0) {
        return fmt::format("cannot read {}: {}", target.string(), errno_text());
    }
    // The installed permissions, executable at least for its owner.
    const mode_t mode = (installed.st_mode & 07777) | S_IXUSR;
    const std::filesystem::path staged =
        target.parent_path() / fmt::format(".{}.update-{}", target.filename().string(), static_cast<long>(::getpid()));
    ::unlink(staged.c_str());
    Fd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (out.get() < 0) return fmt::format("cannot create {}: {}", staged.string(), errno_text());

    auto fail = [&](std::string reason) {
        ::unlink(staged.c_str());
        return reason;
    };
    crypto::Sha256Digest copied{};
    if (auto error = copy_hashed(source, out.get(), copied); !error.empty()) return fail(error);
    if (copied != expected) return fail("the file changed after it was checked");
    if (::fchmod(out.get(), mode) != 0) return fail(fmt::format("cannot set the permissions: {}", errno_text()));
    if (::fsync(out.get()) != 0) return fail(fmt::format("cannot flush the new executable: {}", errno_text()));
    if (::close(out.release()) != 0) return fail(fmt::format("cannot close the new executable: {}", errno_text()));
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        return fail(fmt::format("cannot replace {}: {}", target.string(), errno_text()));
    }
    // The rename itself reaches the disk with the folder's entry.
    Fd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return {};
}

}  // namespace tandrel::platform
