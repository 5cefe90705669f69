/*
 * Checks the folders that the program derives from its executable, an environment variable and the
 * Windows user's profile. The variable belongs to the whole process, so the test that points it
 * elsewhere clears it again at its end; without it, the base is the executable's folder.
 */
#include "platform/paths.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// The buffer has the greatest size Windows allows for a variable. An unset name gives length 0 and
// so an empty string.
std::wstring environment(const wchar_t* name) {
    wchar_t buffer[32768] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
    return std::wstring(buffer, n);
}

TEST(WindowsPaths, TheExecutableAndItsFolder) {
    const fs::path exe = executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.extension(), ".exe");
    EXPECT_TRUE(fs::exists(exe));
    ASSERT_EQ(::_putenv_s(kBaseDirVariable, ""), 0);
    EXPECT_EQ(get_base_path(), exe.parent_path());
}

TEST(WindowsPaths, TheBaseFolderFollowsTheVariable) {
    // The process id keeps runs at the same time out of each other's folder.
    const fs::path scratch = get_temp_path() / ("tandrel_base_" + std::to_string(::GetCurrentProcessId()));
    ASSERT_EQ(::_putenv_s(kBaseDirVariable, scratch.string().c_str()), 0);
    EXPECT_EQ(get_base_path(), scratch);
    const fs::path data = get_data_path();
    EXPECT_EQ(data, scratch / "TandrelData");
    // The test never creates the folder, so get_data_path() has to make it, including its parent.
    EXPECT_TRUE(fs::is_directory(data));
    ASSERT_EQ(::_putenv_s(kBaseDirVariable, ""), 0);
    fs::remove_all(scratch);
}

TEST(WindowsPaths, TemporaryAndSettingsFolders) {
    const fs::path temp = get_temp_path();
    EXPECT_TRUE(fs::is_directory(temp)) << temp.string();
    wchar_t expected[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, expected);
    EXPECT_EQ(temp, fs::path(expected));
    const std::wstring appdata = environment(L"APPDATA");
    ASSERT_FALSE(appdata.empty());
    EXPECT_EQ(get_user_settings_path(), fs::path(appdata) / L"tandrel");
}

}  // namespace
}  // namespace tandrel::platform
