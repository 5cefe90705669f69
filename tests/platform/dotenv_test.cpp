#include "platform/dotenv.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tandrel-dotenv-XXXXXX").string();
        root_ = fs::canonical(::mkdtemp(pattern.data()));
    }
    ~Scratch() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }
    void write(const fs::path& relative, const std::string& text) const {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }

private:
    fs::path root_;
};

TEST(Dotenv, ParsesLines) {
    struct Case {
        const char* text;
        std::vector<DotenvEntry> expected;
    };
    const Case cases[] = {
        {"A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
        {"  A  =  spaced value  \r\n", {{"A", "spaced value"}}},
        {"# comment\n\n   \n#X=1\nA=1", {{"A", "1"}}},
        {"A=\"quoted # not a comment\"\nB='single'\n", {{"A", "quoted # not a comment"}, {"B", "single"}}},
        {"A=\"  keep spaces  \"", {{"A", "  keep spaces  "}}},
        {"A=value # comment\nB=a#b\n", {{"A", "value"}, {"B", "a#b"}}},
        {"A=\nB= # only a comment\n", {{"A", ""}, {"B", ""}}},
        {"export A=1\n", {{"A", "1"}}},
        {"URL=http://host:5000/path?x=1&y=2\n", {{"URL", "http://host:5000/path?x=1&y=2"}}},
        {"A=first\nB=b\nA=second\n", {{"A", "second"}, {"B", "b"}}},
        {"\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
        {"A.B_2=x\n", {{"A.B_2", "x"}}},
        // Junk is skipped; the good lines around it are kept.
        {"junk line\nA=1\n=novalue\n1A=x\nB C=x\nQ=\"open\nR='a' tail\nB=2\n", {{"A", "1"}, {"B", "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dotenv(c.text), c.expected) << c.text;
}

TEST(Dotenv, FindsTheNearestFileUpwards) {
    Scratch s;
    s.write("a/.env", "X=outer\n");
    s.write("a/b/c/.env", "X=inner\n");
    fs::create_directories(s.root() / "a/b/c/d/e");
    EXPECT_EQ(find_dotenv(s.root() / "a/b/c/d/e"), s.root() / "a/b/c/.env");
    EXPECT_EQ(find_dotenv(s.root() / "a/b/c"), s.root() / "a/b/c/.env");
    EXPECT_EQ(find_dotenv(s.root() / "a/b"), s.root() / "a/.env");
    fs::create_directories(s.root() / "q/.env");
    // A folder called .env is not a file: the search goes on upwards past it.
    EXPECT_EQ(find_dotenv(s.root() / "q"), find_dotenv(s.root()));
}

TEST(Dotenv, NoFileAnywhere) {
    Scratch s;
    if (find_dotenv(s.root().parent_path())) GTEST_SKIP() << "a .env lies above the scratch folder";
    EXPECT_EQ(find_dotenv(s.root()), std::nullopt);
    const auto result = load_dotenv(s.root());
    EXPECT_FALSE(result.file);
    EXPECT_TRUE(result.applied.empty());
}

TEST(Dotenv, EnvironmentWinsOverTheFile) {
    Scratch s;
    s.write(".env",
            "TANDREL_TEST_NEW=from_file\nTANDREL_TEST_SET=from_file\nTANDREL_TEST_EMPTY=from_file\n");
    ::unsetenv("TANDREL_TEST_NEW");
    ::setenv("TANDREL_TEST_SET", "from_env", 1);
    ::setenv("TANDREL_TEST_EMPTY", "", 1);

    fs::create_directories(s.root() / "sub");
    const auto result = load_dotenv(s.root() / "sub");
    EXPECT_EQ(result.file, s.root() / ".env");
    EXPECT_EQ(result.applied, std::vector<std::string>{"TANDREL_TEST_NEW"});
    EXPECT_EQ(result.kept, (std::vector<std::string>{"TANDREL_TEST_SET", "TANDREL_TEST_EMPTY"}));
    EXPECT_STREQ(std::getenv("TANDREL_TEST_NEW"), "from_file");
    EXPECT_STREQ(std::getenv("TANDREL_TEST_SET"), "from_env");
    EXPECT_STREQ(std::getenv("TANDREL_TEST_EMPTY"), "");
    ::unsetenv("TANDREL_TEST_NEW");
    ::unsetenv("TANDREL_TEST_SET");
    ::unsetenv("TANDREL_TEST_EMPTY");
}

TEST(Dotenv, LoadsOnceFromTheWorkingFolder) {
    Scratch s;
    s.write(".env", "TANDREL_TEST_ONCE=first\n");
    ::unsetenv("TANDREL_TEST_ONCE");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(s.root());
    EXPECT_TRUE(load_dotenv_once());
    EXPECT_STREQ(std::getenv("TANDREL_TEST_ONCE"), "first");

    // A second call reads nothing, even from a changed file.
    ::unsetenv("TANDREL_TEST_ONCE");
    s.write(".env", "TANDREL_TEST_ONCE=second\n");
    EXPECT_FALSE(load_dotenv_once());
    EXPECT_EQ(std::getenv("TANDREL_TEST_ONCE"), nullptr);
    fs::current_path(old_cwd);
}

}  // namespace
}  // namespace tandrel::platform
