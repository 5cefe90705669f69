#pragma once
// Appends that survive a crash: every record is written whole, then flushed to the disk before
// the call returns, and the folder entry of a newly created file is flushed too. A record whose
// append returned success is on the disk; one that failed leaves the file as it was (the partial
// write is cut off again), so the next record starts on a line of its own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel::platform {

// Flushes a folder's entries (a file created, renamed or removed in it) to the disk. Returns an
// empty text on success, else the reason.
std::string sync_directory(const std::filesystem::path& folder);

// One file open for appending. Not thread-safe: the owner serialises calls.
class DurableAppendFile {
public:
    DurableAppendFile() = default;
    ~DurableAppendFile();
    DurableAppendFile(const DurableAppendFile&) = delete;
    DurableAppendFile& operator=(const DurableAppendFile&) = delete;

    // Opens (creating it with `mode` when missing, then flushing its folder) and sets the file's
    // permission bits to `mode`. When the file does not end with a line break, one is appended so
    // that a torn last line of a crash stays apart from the next record. Empty text on success.
    std::string open(const std::filesystem::path& path, unsigned mode = 0600);

    // Writes data at the end and flushes it to the disk (fsync). Empty text on success, else
    // the reason; on failure the file is cut back to its length before the call.
    std::string append(std::string_view data);

    bool is_open() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace tandrel::platform
