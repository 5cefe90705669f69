#include "platform/durable_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

class DurableFileTest : public ::testing::Test {
protected:
    DurableFileTest() {
        std::string pattern = (fs::temp_directory_path() / "tandrel-durable-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    ~DurableFileTest() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path path() const { return dir_ / "records.jsonl"; }
    std::string content() const {
        std::ifstream in(path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void put(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
    unsigned mode() const {
        struct stat st {};
        return ::stat(path().c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    fs::path dir_;
};

TEST_F(DurableFileTest, CreatesPrivateAndAppends) {
    DurableAppendFile file;
    ASSERT_EQ(file.open(path()), "");
    EXPECT_EQ(mode(), 0600u);
    ASSERT_EQ(file.append("one\n"), "");
    ASSERT_EQ(file.append("two\n"), "");
    EXPECT_EQ(content(), "one\ntwo\n");
}

TEST_F(DurableFileTest, AnExistingFileIsMadePrivateAndKept) {
    put("old\n");
    fs::permissions(path(), fs::perms(0644), fs::perm_options::replace);
    DurableAppendFile file;
    ASSERT_EQ(file.open(path()), "");
    EXPECT_EQ(mode(), 0600u);
    ASSERT_EQ(file.append("new\n"), "");
    EXPECT_EQ(content(), "old\nnew\n");
}

TEST_F(DurableFileTest, ATornLastLineIsClosedBeforeTheNextRecord) {
    put("whole\ntor");
    DurableAppendFile file;
    ASSERT_EQ(file.open(path()), "");
    ASSERT_EQ(file.append("next\n"), "");
    EXPECT_EQ(content(), "whole\ntor\nnext\n");
}

TEST_F(DurableFileTest, AFailedAppendLeavesTheFileAsItWas) {
    DurableAppendFile file;
    ASSERT_EQ(file.open(path()), "");
    ASSERT_EQ(file.append("first\n"), "");
    // The file may grow by 4 bytes only: the write is cut short, then refused.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string error = file.append("a record too long\n");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_NE(error, "");
    EXPECT_EQ(content(), "first\n");
    ASSERT_EQ(file.append("second\n"), "");
    EXPECT_EQ(content(), "first\nsecond\n");
}

TEST_F(DurableFileTest, FailuresAreReportedNotThrown) {
    DurableAppendFile file;
    EXPECT_NE(file.append("x\n"), "");  // never opened
    EXPECT_NE(file.open(dir_ / "missing" / "records.jsonl"), "");
    EXPECT_FALSE(file.is_open());
    EXPECT_NE(sync_directory(dir_ / "missing"), "");
    EXPECT_EQ(sync_directory(dir_), "");
}

}  // namespace
}  // namespace tandrel::platform
