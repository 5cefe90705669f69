/*
 * Runs a MultiBrokerManager against two simulated brokers instead of real ones. A test scripts
 * capitals and prices over the simulators' endpoints, builds the manager through a factory that
 * points each sub-adapter at its simulator, and then reads back the orders each side received. The
 * simulators, clocks and manager belong to the fixture, and the manager has to be destroyed before
 * the things it uses. Order settlements are gathered by a listener that can be read while others
 * write to it.
 */
#pragma once
// The fixture of the multi-broker manager's integration tests: a fresh tandrel-sim-tws and
// tandrel-sim-mt5 (with the real bridge) per test, a manager whose sub-adapters are built
// against them, the log capture, and helpers to script both simulators and count what each
// received.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapter_chain.h"
#include "adapter_sim_fixture.h"
#include "brokers/multi/multi_broker_manager.h"
#include "model/order_tracking.h"

namespace tandrel::brokers::multi::testing {

using Json = nlohmann::json;
using ibkr::testing::eventually;

// The mutex lets settlements arrive on one thread while the test polls from another.
class RecordingListener final : public model::OrderSettlementListener {
public:
    void on_order_settled(const model::BrokerOrderFate& fate) override {
        std::lock_guard lock(mutex_);
        fates_.push_back(fate);
    }
    // Returns a copy taken under the lock, so the caller can iterate while further fates arrive.
    std::vector<model::BrokerOrderFate> fates() {
        std::lock_guard lock(mutex_);
        return fates_;
    }
    // Filters a snapshot from fates() and takes no lock itself; holding the non-recursive mutex
    // across that call would deadlock. Arrival order is kept.
    std::vector<model::BrokerOrderFate> of(const std::string& broker) {
        std::vector<model::BrokerOrderFate> out;
        for (const auto& f : fates()) {
            if (f.broker == broker) out.push_back(f);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<model::BrokerOrderFate> fates_;
};

class MultiSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from here, but TearDown still runs, with no manager and an empty folder
        // path.
        if (!ibkr::testing::sim_tws_available()) GTEST_SKIP() << "tandrel-sim-tws not built";
        tws_ = std::make_unique<ibkr::testing::SimTws>();
        mt5_ = std::make_unique<::tandrel::mt5::testing::SimMt5>(Json{{"profile", "generic"}});
        mt5_clock_ = std::make_unique<mt5::testing::SimLinkedClock>(*mt5_);
        // The process id separates test processes running in parallel, and the counter separates
        // tests within one process.
        folder_ = std::filesystem::temp_directory_path() /
                  ("tandrel-multi-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(folder_);
        platform::get_logger("multi_broker")->set_level(spdlog::level::trace);
    }
    void TearDown() override {
        // The manager goes first so that its adapters are gone before their folder is deleted.
        manager_.reset();
        std::error_code ec;
        // The emptiness check covers a skipped SetUp. The error_code overload reports a failed
        // removal without throwing.
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

    // Capitals as each adapter reads them: IBKR NetLiquidation (balance) and BuyingPower, the
    // MT5 account's balance (its free margin is the buying power while nothing is open).
    void set_capitals(double ibkr_balance, double ibkr_buying_power, double mt5_balance) {
        tws_->post("/account", {{"values", {{"NetLiquidation", ibkr_balance}, {"BuyingPower", ibkr_buying_power}}}});
        mt5_->post("/account", Json{{"balance", mt5_balance}});
    }
    // The two prices are independent, so a test can make the brokers disagree on the same symbol.
    void set_prices(const std::string& symbol, double ibkr_price, double mt5_price) {
        tws_->post("/prices", {{"symbol", symbol}, {"last", ibkr_price}});
        mt5_->post("/prices", Json{{"symbol", symbol}, {"mid", mt5_price}});
    }

    // The lambda captures the fixture and reads ibkr_unreachable_ when it is called, so a test
    // must set that flag before the manager builds its adapters. An unknown name yields null.
    SubAdapterFactory factory() {
        return [this](const std::string& name, const Json&) -> std::shared_ptr<model::BrokerAdapter> {
            if (name == "ibkr") {
                if (ibkr_unreachable_) {
                    auto options = ibkr::testing::options_for(4002, ibkr::testing::closed_port());
                    auto config = ibkr::testing::config_for();
                    config["auto_start"] = true;  // nothing runs, nothing can be started: false
                    return std::make_shared<ibkr::IBKRAdapter>(config, options);
                }
                return std::make_shared<ibkr::IBKRAdapter>(ibkr::testing::config_for(),
                                                           ibkr::testing::options_for(4002, tws_->port()));
            }
            if (name == "mt5") {
                mt5::Mt5AdapterOptions o;
                o.terminal = ::tandrel::mt5::testing::chain_settings(*mt5_);
                // A raw pointer: the fixture keeps ownership and must outlive the adapter.
                o.clock = mt5_clock_.get();
                o.config_file = folder_ / "tandrel_config.json";
                // A path inside the fresh folder that does not exist, so no installed terminal is
                // picked up from this list.
                o.terminal_paths = {folder_ / "no-terminal64.exe"};
                o.console = [](const std::string&) {};
                // Points at a port on the local machine, so the test does not depend on an outside
                // rate service.
                o.exchange_rate_url = "http://127.0.0.1:1";
                return std::make_shared<mt5::MT5Adapter>(Json::object(), o);
            }
            return nullptr;
        };
    }

    // A second call replaces the manager and invalidates the reference returned earlier. The new
    // one is constructed before the old one is destroyed, so both exist briefly.
    MultiBrokerManager& manager(platform::Clock* clock = nullptr) {
        MultiBrokerOptions options;
        options.make_adapter = factory();
        options.clock = clock;
        manager_ = std::make_unique<MultiBrokerManager>(Json{{"brokers", {"ibkr", "mt5"}}}, std::move(options));
        return *manager_;
    }
    MultiBrokerManager& connected(platform::Clock* clock = nullptr) {
        auto& m = manager(clock);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void; the test goes
        // on after a failed connect.
        EXPECT_TRUE(m.connect());
        return m;
    }

    // Process clock time runs `step` per real millisecond from here to the end of the test.
    void fast_clock(platform::Duration step) {
        // Starts at a fixed instant, 20,000 days after the epoch, so results do not depend on
        // today's date. The clock must exist before the scope and the driver that refer to it.
        fast_clock_ = std::make_unique<platform::ManualClock>(platform::WallTime{} + std::chrono::hours(24 * 20000));
        scoped_clock_ = std::make_unique<platform::ScopedClock>(*fast_clock_);
        clock_driver_ = std::make_unique<ibkr::testing::ClockDriver>(*fast_clock_, step);
    }

    // What each simulator received.
    Json ibkr_orders() const { return tws_->orders(); }
    Json mt5_orders() const { return mt5_->requests("order_send"); }
    std::vector<double> ibkr_quantities() const {
        std::vector<double> q;
        for (const auto& o : ibkr_orders()) {
            const auto& quantity = o["order"]["totalQuantity"];
            // The quantity may arrive as a JSON string or as a number; both become a double.
            q.push_back(quantity.is_string() ? std::stod(quantity.get<std::string>()) : quantity.get<double>());
        }
        return q;
    }
    std::vector<double> mt5_volumes() const {
        std::vector<double> v;
        // A request without a volume counts as 0.0, which keeps one entry per order_send.
        for (const auto& r : mt5_orders()) v.push_back(r["args"]["request"].value("volume", 0.0));
        return v;
    }

    // Members are destroyed in reverse order of declaration: the clock driver and the scope go
    // before the manual clock, and the simulated MT5 clock before its simulator. Keep that order
    // when adding members.
    ibkr::testing::LogCapture logs_;
    std::unique_ptr<ibkr::testing::SimTws> tws_;
    std::unique_ptr<::tandrel::mt5::testing::SimMt5> mt5_;
    std::unique_ptr<mt5::testing::SimLinkedClock> mt5_clock_;
    std::unique_ptr<platform::ManualClock> fast_clock_;
    std::unique_ptr<platform::ScopedClock> scoped_clock_;
    std::unique_ptr<ibkr::testing::ClockDriver> clock_driver_;
    std::unique_ptr<MultiBrokerManager> manager_;  // goes before the clocks it may wait on
    std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
    bool ibkr_unreachable_ = false;

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path folder_;
};

// Returns the first match, or null if the broker has no fill. The pointer refers into the caller's
// vector, so it must not be used after a temporary vector is gone.
inline const model::BrokerFill* fill_of(const std::vector<model::BrokerFill>& fills, const std::string& broker) {
    for (const auto& f : fills) {
        if (f.broker == broker) return &f;
    }
    return nullptr;
}

}  // namespace tandrel::brokers::multi::testing
