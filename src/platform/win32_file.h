#pragma once
// Windows only: the C runtime's file descriptors over wide paths, the few calls the file
// writers share.
#ifdef _WIN32
#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel::platform::win32 {

// Writes all of data to fd; false with errno set when a write fails.
bool write_all(int fd, std::string_view data);
// Replaces target by source in one step, through to the disk (MoveFileExW write-through).
// Empty on success, else the reason.
std::string replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tandrel::platform::win32
#endif
