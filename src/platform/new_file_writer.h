#pragma once
// Writing a new private file piece by piece (a download): whatever lay at the path before is
// removed first, the file is created afresh (never through a link someone else planted in a
// shared folder such as /tmp) and is readable by this user only.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tandrel::platform {

class NewFileWriter {
public:
    // Creates the file; check ok() and error().
    explicit NewFileWriter(std::filesystem::path path);
    ~NewFileWriter();  // closes the file if still open (the file stays)
    NewFileWriter(const NewFileWriter&) = delete;
    NewFileWriter& operator=(const NewFileWriter&) = delete;

    bool ok() const { return fd_ >= 0 && error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

    bool write(std::string_view data);
    // Flushes to disk and closes; false (with error()) when that fails.
    bool finish();

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string error_;
};

}  // namespace tandrel::platform
