#pragma once
// The whole terminal chain for tests: the real tandrel-sim-mt5 program, the real bridge script
// and the stand-in of MetaQuotes' package between them, and the C++ client on top.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "mt5/terminal_client.h"
#include "sim_program.h"

namespace tandrel::mt5::testing {

using Json = nlohmann::json;

// tandrel-sim-mt5 on free ports, ticking only when told.
class SimMt5 {
public:
    explicit SimMt5(const Json& scenario = Json::object())
        : program_("tandrel-sim-mt5", {"--port", "0", "--control-port", "0", "--tick-ms", "0"}, {"LISTENING ", "CONTROL "},
                   std::chrono::seconds(30)) {
        if (!scenario.empty()) post("/scenario", scenario);
    }

    int port() const { return program_.port("LISTENING "); }
    int control_port() const { return program_.port("CONTROL "); }

    Json get(const std::string& path) const {
        httplib::Client c("127.0.0.1", control_port());
        auto res = c.Get(path);
        EXPECT_TRUE(res && res->status == 200) << path;
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    Json post(const std::string& path, const Json& body = Json::object()) const {
        httplib::Client c("127.0.0.1", control_port());
        auto res = c.Post(path, body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200) << path << " " << (res ? res->body : "no answer");
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    // The calls of one name the terminal received.
    Json requests(const std::string& call) const { return get("/requests?call=" + call)["requests"]; }

private:
    ::tandrel::sim::testing::SimProgram program_;
};

inline TerminalClientSettings chain_settings(const SimMt5& sim) {
    TerminalClientSettings s;
    s.bridge_script = ::tandrel::sim::testing::sim_binary("tandrel-mt5-bridge.py");
    s.environment["PYTHONPATH"] = TANDREL_MT5_STAND_IN;
    s.environment["TANDREL_SIM_MT5"] = "127.0.0.1:" + std::to_string(sim.port());
    return s;
}

// A client attached to the simulator.
inline std::unique_ptr<TerminalClient> attached_client(const SimMt5& sim, TerminalClientSettings settings) {
    auto client = std::make_unique<TerminalClient>(std::move(settings));
    InitializeArgs args;
    args.timeout = 10000;
    const auto attached = client->initialize(args);
    EXPECT_TRUE(attached.ok()) << attached.detail;
    return client;
}

inline TradeRequest market(const std::string& symbol, int type, double volume, int filling, double price = 0.0) {
    TradeRequest r;
    r.action = 1;
    r.symbol = symbol;
    r.type = type;
    r.volume = volume;
    r.type_filling = filling;
    r.price = price;
    r.deviation = 20;
    r.magic = 234000;
    r.comment = "QUIBEX BUY";
    return r;
}

}  // namespace tandrel::mt5::testing
