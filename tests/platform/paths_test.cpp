#include "platform/paths.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullptr unsets) an environment variable for one test, restoring it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

fs::path make_scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "tandrel-paths-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
}

TEST(Paths, BaseIsTheExecutablesFolderWithoutOverride) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env(kBaseDirVariable, value);
        const fs::path exe = executable_path();
        ASSERT_FALSE(exe.empty());
        EXPECT_TRUE(fs::exists(exe));
        EXPECT_EQ(exe.filename(), "platform_paths_test");
        EXPECT_EQ(get_base_path(), exe.parent_path());
    }
}

TEST(Paths, OverrideMovesBaseAndDataFolder) {
    const fs::path scratch = make_scratch_dir();
    {
        ScopedEnv env(kBaseDirVariable, scratch.c_str());
        EXPECT_EQ(get_base_path(), scratch);
        const fs::path data = get_data_path();
        EXPECT_EQ(data, scratch / "TandrelData");
        EXPECT_TRUE(fs::is_directory(data));  // created on demand
        EXPECT_EQ(get_data_path(), data);     // and asking again is harmless
    }
    fs::remove_all(scratch);
}

TEST(Paths, DataFolderThatCannotBeCreatedStillGivesItsPath) {
    const fs::path scratch = make_scratch_dir();
    const fs::path blocker = scratch / "file";
    { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
    {
        ScopedEnv env(kBaseDirVariable, blocker.c_str());  // a file, not a folder
        EXPECT_EQ(get_data_path(), blocker / "TandrelData");
        EXPECT_FALSE(fs::exists(blocker / "TandrelData"));
    }
    fs::remove_all(scratch);
}

TEST(Paths, TempFolderFollowsTmpdir) {
    const fs::path scratch = make_scratch_dir();
    {
        ScopedEnv env("TMPDIR", scratch.c_str());
        EXPECT_EQ(get_temp_path(), scratch);
    }
    {
        ScopedEnv env("TMPDIR", nullptr);
        EXPECT_EQ(get_temp_path(), fs::path("/tmp"));
    }
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace tandrel::platform
