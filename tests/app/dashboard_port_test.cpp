// The dashboard's port from the configuration and the environment.
#include <gtest/gtest.h>

#include "app/dashboard_runtime.h"

namespace tandrel::app {
namespace {

// Runs read_dashboard_port() over a table of file contents and environment values. A usable
// environment value wins over the file, an empty one counts as unset, and a value that cannot be
// used falls back to the next source with a message instead of stopping the start.
TEST(DashboardPort, FromTheConfigurationOrTheEnvironment) {
    const struct {
        const char* label;
        const char* config;       // the file's JSON
        const char* environment;  // TANDREL_DASHBOARD_PORT, or null
        int port;
        // Whether a message is expected along with the port. Both can come together: 70000 is
        // reported and gives the default, and "80x" beside a file with 9000 is reported and gives
        // 9000.
        bool problem;
    } cases[] = {
        {"no key: the default", "{}", nullptr, kDefaultDashboardPort, false},
        {"null: the default", R"({"dashboard_port": null})", nullptr, kDefaultDashboardPort, false},
        {"a port", R"({"dashboard_port": 9000})", nullptr, 9000, false},
        {"a port as text", R"({"dashboard_port": "9001"})", nullptr, 9001, false},
        {"0 turns it off", R"({"dashboard_port": 0})", nullptr, 0, false},
        {"too large", R"({"dashboard_port": 70000})", nullptr, kDefaultDashboardPort, true},
        {"negative", R"({"dashboard_port": -1})", nullptr, kDefaultDashboardPort, true},
        {"a fraction", R"({"dashboard_port": 80.5})", nullptr, kDefaultDashboardPort, true},
        {"a word", R"({"dashboard_port": "on"})", nullptr, kDefaultDashboardPort, true},
        {"true", R"({"dashboard_port": true})", nullptr, kDefaultDashboardPort, true},
        {"the environment wins", R"({"dashboard_port": 9000})", "9100", 9100, false},
        {"the environment turns it off", R"({"dashboard_port": 9000})", "0", 0, false},
        {"an empty variable is none", R"({"dashboard_port": 9000})", "", 9000, false},
        {"a bad variable: the file's", R"({"dashboard_port": 9000})", "80x", 9000, true},
    };
    for (const auto& c : cases) {
        // The environment value is passed in as an argument, so the table needs no change to the
        // variables of the test process.
        const DashboardPortSetting s = read_dashboard_port(nlohmann::ordered_json::parse(c.config), c.environment);
        EXPECT_EQ(s.port, c.port) << c.label;
        EXPECT_EQ(!s.problem.empty(), c.problem) << c.label << ": " << s.problem;
    }
}

}  // namespace
}  // namespace tandrel::app
