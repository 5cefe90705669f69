// `./run demo` hands its arguments to tandrel-demo: a wrong one ends it with status 2 and the
// usage, before any simulator or client is started.
#include <unistd.h>

#include <fstream>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

TEST(DemoArguments, AWrongArgumentEndsWithStatusTwoAndTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"}, {"--scenario"},          {"--time-scale"},       {"--time-scale", "0"},
        {"--time-scale", "-1"}, {"--time-scale", "abc"}, {"--time-scale", "nan"}, {"--time-scale", "inf"},
        {"--time-scale", "0.3x"}, {"--bin-dir"}, {"--broker"}, {"--broker", "tws"}, {"--broker", ""},
        {"--broker", "MULTI"}, {"--broker", "ibkr+mt5"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        SCOPED_TRACE("tandrel-demo" + shown);
        tools::ChildOptions options;
        options.program = bin_dir() / "tandrel-demo";
        options.args = args;
        auto demo = tools::ChildProcess::start(options);
        const auto status = demo->wait_exit(Millis(20000));
        ASSERT_TRUE(status.has_value()) << "tandrel-demo did not end";
        EXPECT_EQ(*status, 2);
        EXPECT_NE(demo->output(tools::Stream::err).find("usage: tandrel-demo"), std::string::npos)
            << demo->output(tools::Stream::err);
        EXPECT_EQ(demo->output().find("[demo]"), std::string::npos) << "it started a session: " << demo->output();
    }
}

TEST(DemoArguments, AScenarioWithoutAnMt5SectionIsRefusedForMt5BeforeAnythingStarts) {
    const auto dir = std::filesystem::temp_directory_path() / ("tandrel-demo-args-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "scenarios");
    Json doc = Json::parse(R"({"timeline": [{"at": 1, "signal": {"id": 1, "action": "BUY", "symbol": "AAPL"},
                                              "expect": {"orders": []}}]})");
    std::ofstream(dir / "scenarios" / "plain.json") << doc.dump();
    // Both brokers that trade on the terminal need its side of the session.
    for (const char* broker : {"mt5", "multi"}) {
        SCOPED_TRACE(broker);
        tools::ChildOptions options;
        options.program = bin_dir() / "tandrel-demo";
        options.args = {"--bin-dir", bin_dir().string(), "--scenario", (dir / "scenarios" / "plain.json").string(),
                        "--broker", broker, "--quiet"};
        auto demo = tools::ChildProcess::start(options);
        const auto status = demo->wait_exit(Millis(20000));
        ASSERT_TRUE(status.has_value()) << "tandrel-demo did not end";
        EXPECT_EQ(*status, 1);
        EXPECT_NE(demo->output().find("RESULT: the demo could not run: the scenario has no \"mt5\" section"),
                  std::string::npos)
            << demo->output();
        EXPECT_EQ(demo->output().find("simulator"), std::string::npos) << "a simulator started: " << demo->output();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandrel::e2e
