// tandrel-sim-mt5 as a program: its command line, its two ports and the control API over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "sim_program.h"

namespace tandrel::sim::testing {
namespace {

using Json = nlohmann::json;

Json call(int port, const std::string& method, const std::string& path, const Json& body = Json::object(), int status = 200) {
    httplib::Client c("127.0.0.1", port);
    auto res = method == "GET" ? c.Get(path) : method == "DELETE" ? c.Delete(path) : c.Post(path, body.dump(), "application/json");
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(status, res->status) << path << ": " << res->body;
    return Json::parse(res->body, nullptr, false);
}

TEST(SimMt5Program, ServesTheTerminalAndTheControlApi) {
    const std::string scenario = ::testing::TempDir() + "/sim_mt5_scenario.json";
    std::ofstream(scenario) << R"({"profile": "admiral", "account": {"balance": 5000, "login": 9}})";
    SimProgram sim("tandrel-sim-mt5", {"--port", "0", "--control-port", "0", "--tick-ms", "0", "--scenario", scenario},
                   {"LISTENING ", "CONTROL "}, std::chrono::seconds(30));
    const int terminal = sim.port("LISTENING ");
    const int control = sim.port("CONTROL ");
    const Json account = call(terminal, "POST", "/terminal/account_info", Json{{"args", Json::object()}});
    EXPECT_EQ(true, account["ok"]);
    EXPECT_EQ("AdmiralMarkets-Demo", account["result"]["server"]);
    EXPECT_EQ(5000.0, account["result"]["balance"]);

    call(control, "POST", "/faults", Json{{"call", "symbol_info"}, {"fail", {-1, "Terminal: Call failed"}}});
    EXPECT_EQ(1u, call(control, "GET", "/faults")["faults"].size());
    EXPECT_EQ(false, call(terminal, "POST", "/terminal/symbol_info", Json{{"args", {{"symbol", "GOLD"}}}})["ok"]);
    call(control, "DELETE", "/faults");
    call(control, "POST", "/prices", Json{{"symbol", "GOLD"}, {"mid", 2400.0}});
    EXPECT_NEAR(2400.0, call(terminal, "POST", "/terminal/symbol_info", Json{{"args", {{"symbol", "GOLD"}}}})["result"]["bid"].get<double>(), 0.2);
    call(control, "POST", "/market/advance", Json{{"steps", 3}});
    call(control, "POST", "/positions", Json{{"symbol", "GOLD"}, {"type", "sell"}, {"volume", 0.1}});
    EXPECT_EQ(1u, call(control, "GET", "/state")["positions"].size());
    EXPECT_EQ(3u, call(control, "GET", "/requests")["requests"].size());
    EXPECT_EQ(1u, call(control, "GET", "/requests?since=2")["requests"].size());
    call(control, "POST", "/prices", Json{{"symbol", "NOPE"}, {"bid", 1}}, 400);
    call(control, "POST", "/terminal", Json("not a form"), 400);
    call(control, "POST", "/reset");
    EXPECT_TRUE(call(control, "GET", "/state")["positions"].empty());
    EXPECT_EQ("admiral", call(control, "GET", "/settings")["profile"]);
    EXPECT_EQ(0, sim.stop());
}

struct ArgsRow {
    std::vector<std::string> args;
    int status;
};

TEST(SimMt5Program, RefusesABadCommandLine) {
    const ArgsRow rows[] = {
        {{"--port", "x"}, 2}, {{"--profile", "nope"}, 2}, {{"--settings", "[1]"}, 2}, {{"--scenario", "/nonexistent"}, 2},
        {{"--bogus"}, 2},     {{"--help"}, 0},
    };
    for (const ArgsRow& row : rows) {
        const std::string binary = sim_binary("tandrel-sim-mt5");
        std::string command = binary;
        for (const auto& a : row.args) command += " '" + a + "'";
        command += " >/dev/null 2>&1";
        const int rc = std::system(command.c_str());
        EXPECT_EQ(row.status, WEXITSTATUS(rc)) << command;
    }
}

}  // namespace
}  // namespace tandrel::sim::testing
