#include "platform/processes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhereTheRuntimeNeedsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string expected;
    };
    const Case cases[] = {
        {"plain words", {"tws.exe", "-J-Xmx768m", "/config"}, "tws.exe -J-Xmx768m /config"},
        {"a space", {"C:\\Program Files\\tws.exe", "a b"}, "\"C:\\Program Files\\tws.exe\" \"a b\""},
        {"empty argument", {"p", ""}, "p \"\""},
        {"a quote", {"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {"backslashes not before a quote stay", {"p", "C:\\a\\b"}, "p C:\\a\\b"},
        {"trailing backslash in quotes doubles", {"p", "C:\\dir with space\\"}, "p \"C:\\dir with space\\\\\""},
        {"backslashes before a quote double", {"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {"tab", {"p", "a\tb"}, "p \"a\tb\""},
        {"shell characters need no quotes", {"p", "a&b|c^d%X%<>"}, "p a&b|c^d%X%<>"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.expected) << c.name;
}

}  // namespace
}  // namespace tandrel::platform
