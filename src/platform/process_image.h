#pragma once
// The running process's own command line, and replacing the running program by another one in
// the same process (same id, same console, same environment).
#include <filesystem>
#include <string>
#include <vector>

namespace tandrel::platform {

// The arguments this process was started with, program name first (/proc/self/cmdline); empty
// when unreadable.
std::vector<std::string> own_arguments();

// Runs program in place of the current one with args (args[0] is the name it sees). Returns
// only on failure, with the reason.
std::string replace_process_image(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tandrel::platform
