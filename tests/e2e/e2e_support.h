#pragma once
// Shared pieces of the end-to-end tests: where the binaries are, small scenarios in the demo's
// market, and checks of the client's console.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/trading_session.h"

namespace tandrel::e2e {

using tools::Json;
using tools::Millis;

// TANDREL_BIN_DIR (set by CTest), else the build's bin folder next to the test binary.
std::filesystem::path bin_dir();
std::filesystem::path source_dir();

tools::Scenario demo_scenario();
// A scenario in the demo's market and account with the given timeline and final state.
tools::Scenario scenario_with(Json timeline, Json final = Json::object(), Json server = Json::object());

// Session options for a test: its own folder prefix, notes and console echo on stdout (CTest
// shows them when the test fails).
tools::SessionOptions options_for(tools::Scenario scenario, const std::string& name);

// Simulators up, client through the start menu, registered and polling.
void start_and_wait_for_poller(tools::TradingSession& session);

// The lines of `text` from `offset` on that hold more than white space.
std::vector<std::string> nonempty_lines(const std::string& text, std::size_t offset = 0);

// Moves the calling thread, and every process and thread it starts from now on, into a network
// namespace of its own with the loopback interface up, so a test can listen on a fixed port
// (the paper gateway's 4002) whatever listens there on the machine. Needs root
// (CAP_SYS_ADMIN); the reason when it cannot, none on success.
std::optional<std::string> enter_own_network_namespace();

// Keeps the session's folder (logs included) when the test failed, and says where.
class KeepOnFailure {
public:
    explicit KeepOnFailure(tools::TradingSession& session) : session_(session) {}
    ~KeepOnFailure();

private:
    tools::TradingSession& session_;
};

// Everything the check of the whole session found, one failure each.
void expect_session_as_planned(const tools::Scenario& scenario, const tools::SessionReadback& readback);

// Ctrl+C to a client in its main loop: the orderly shutdown's lines and exit status 0.
void expect_orderly_shutdown(tools::TradingSession& session);

}  // namespace tandrel::e2e
