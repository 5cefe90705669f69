#pragma once
// The fixture of the adapter's simulator tests: a fresh tandrel-sim-tws per test (skipped when
// it is not built), adapters connected to it, the log capture, and a clock that can be made to
// run fast.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brokers/ibkr/ibkr_adapter.h"
#include "platform/clock.h"
#include "sim_tws_fixture.h"
#include "test_support.h"

namespace tandrel::brokers::ibkr::testing {

// Waits in real time for a condition the simulator or a client thread brings about.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

class AdapterSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sim_tws_available()) GTEST_SKIP() << "tandrel-sim-tws not built";
        sim_ = std::make_unique<SimTws>();
    }
    std::unique_ptr<IBKRAdapter> connected(nlohmann::json config = config_for()) {
        auto a = std::make_unique<IBKRAdapter>(config, options_for(4002, sim_->port()));
        EXPECT_TRUE(a->connect());
        return a;
    }
    // Clock time runs `step` per real millisecond from here to the end of the test, so the
    // adapter's 30 s order waits and time-outs pass in a second or two.
    void fast_clock(platform::Duration step) {
        clock_ = std::make_unique<platform::ManualClock>(platform::WallTime{} + std::chrono::hours(24 * 20000));
        scoped_ = std::make_unique<platform::ScopedClock>(*clock_);
        driver_ = std::make_unique<ClockDriver>(*clock_, step);
    }

    LogCapture logs_;
    std::unique_ptr<SimTws> sim_;
    std::unique_ptr<platform::ManualClock> clock_;
    std::unique_ptr<platform::ScopedClock> scoped_;
    std::unique_ptr<ClockDriver> driver_;
};

}  // namespace tandrel::brokers::ibkr::testing
