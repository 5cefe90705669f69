#pragma once
// Where the client keeps its files: the base folder (beside the executable), the data folder
// "TandrelData" inside it, and the user's temporary folder.
#include <filesystem>
#include <string_view>

namespace tandrel::platform {

inline constexpr std::string_view kDataFolderName = "TandrelData";

// Environment variable that, when set and non-empty, replaces the executable's folder as the
// base folder (tests and the demo point it at a scratch folder; a relative value is taken from
// the working folder). Read at every call.
inline constexpr const char* kBaseDirVariable = "TANDREL_BASE_DIR";

// The running executable (/proc/self/exe; on Windows GetModuleFileNameW); empty when it cannot
// be read.
std::filesystem::path executable_path();

// The folder that holds the executable, or TANDREL_BASE_DIR (above). Falls back to the working
// folder when the executable's path cannot be read.
std::filesystem::path get_base_path();

// get_base_path() / "TandrelData", created when missing at every call. A folder that cannot be
// created is logged; the path is returned all the same and the caller's file access fails.
std::filesystem::path get_data_path();

// The user's temporary folder (TMPDIR, else /tmp; on Windows %TEMP% through GetTempPathW).
std::filesystem::path get_temp_path();

// The folder of this user's own settings for the client, outside the data folder:
// $XDG_CONFIG_HOME/tandrel (default ~/.config/tandrel); on Windows %APPDATA%\tandrel.
std::filesystem::path get_user_settings_path();

}  // namespace tandrel::platform
