#pragma once
// Whole-file writes that never leave a half-written file behind: the content goes to a
// temporary file beside the target, is flushed to disk, and then replaces the target in one
// rename. Readers see the old file or the new one, never a mix.
#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel::platform {

// mode: permission bits of a newly created file (an existing file's bits are kept).
// Returns an empty text on success, else the reason.
std::string write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                  unsigned mode = 0644);

// The same for a file that holds a secret: it is always left readable and writable by this user
// only (0600), whatever the bits of the file it replaces.
std::string write_private_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace tandrel::platform
