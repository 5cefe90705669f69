// Short chaos sessions of the real client on both simulators. The CI seeds draw only the fault
// kinds the client survives today and must end without a violated invariant, also when the client
// is killed in every wave; the planted double order (the TWS simulator's duplicate-next-order
// fault) must be reported by the checker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "chaos/chaos_session.h"

namespace tandrel::chaos {
namespace {

namespace fs = std::filesystem;

fs::path bin_dir() {
    if (const char* dir = std::getenv("TANDREL_BIN_DIR"); dir && *dir) return dir;
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin";
}

ChaosOptions short_session(std::uint64_t seed, int signals) {
    ChaosOptions o;
    o.bin_dir = bin_dir();
    o.terms_dirs = {bin_dir(), fs::path(TANDREL_SOURCE_DIR) / "resources"};
    o.seed = seed;
    o.signals = signals;
    o.time_scale = 0.5;
    o.wave_timeout_s = 30;
    o.note = [seed](const std::string& line) { std::cout << "[chaos " << seed << "] " << line << std::endl; };
    return o;
}

class ChaosCiSeed : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChaosCiSeed, TheClientKeepsEveryInvariantUnderTheFaultsItSurvives) {
    ChaosOptions o = short_session(GetParam(), 6);
    o.fault_kinds = surviving_fault_kinds();
    ASSERT_FALSE(o.fault_kinds.empty());
    o.fault_rate = 1.0;
    const ChaosResult r = run_chaos(o, false);
    const std::string report = render_result(o, r);
    std::cout << report;
    int faults = 0;
    for (const auto& [kind, n] : r.faults_injected) faults += n;
    EXPECT_GT(faults, 0) << "no fault was injected";
    EXPECT_EQ(r.signals_sent, 6u);
    EXPECT_TRUE(r.violations.empty()) << report << "kept in " << r.folder;
}

// Seeds whose sessions hold buys, shorts, partial sells and covers, limit buys and every kind of
// fault the client survives.
INSTANTIATE_TEST_SUITE_P(Seeds, ChaosCiSeed, ::testing::Values(6u, 8u, 14u));

// The client killed (SIGKILL) at a drawn moment of every wave and started again on the same data
// folder: no signal executed twice, none lost, every executed one reported once.
class ChaosKillSeed : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChaosKillSeed, EverySignalIsExecutedAndReportedOnceWhenTheClientDies) {
    ChaosOptions o = short_session(GetParam(), 8);
    const auto kill = fault_kind_index("client-kill");
    ASSERT_TRUE(kill);
    o.fault_kinds = {*kill};
    o.fault_rate = 1.0;
    const ChaosResult r = run_chaos(o, false);
    const std::string report = render_result(o, r);
    std::cout << report;
    EXPECT_GT(r.faults_injected.count("client-kill") ? r.faults_injected.at("client-kill") : 0, 0) << report;
    EXPECT_EQ(r.signals_sent, 8u);
    EXPECT_TRUE(r.violations.empty()) << report << "kept in " << r.folder;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChaosKillSeed, ::testing::Values(101u, 103u));

TEST(ChaosChecker, ReportsTheDoubleOrderPlantedAtTws) {
    ChaosOptions o = short_session(5, 3);
    o.fault_kinds = {};
    o.tws_fault_path = "/faults/duplicate-next-order";
    const ChaosResult r = run_chaos(o, false);
    const std::string report = render_result(o, r);
    std::cout << report;
    // The first order TWS took counts twice: its signal has two orders, the broker holds twice
    // what was reported, and the report names the signal, the seed and the time line.
    ASSERT_FALSE(r.records.orders.empty());
    std::vector<const Violation*> doubles;
    for (const auto& v : r.violations)
        if (v.invariant == "one-order") doubles.push_back(&v);
    ASSERT_EQ(doubles.size(), 1u) << report;
    const auto by_signal = attribute_orders(r.plan, r.records);
    ASSERT_TRUE(by_signal.count(doubles[0]->signal_id));
    EXPECT_EQ(by_signal.at(doubles[0]->signal_id).size(), 2u);
    EXPECT_EQ(r.records.orders[0].symbol, r.records.orders[1].symbol);
    bool positions = false;
    for (const auto& v : r.violations) positions = positions || v.invariant == "positions";
    EXPECT_TRUE(positions) << report;
    EXPECT_NE(report.find("VIOLATION [one-order] seed 5  signal #" + std::to_string(doubles[0]->signal_id)), std::string::npos)
        << report;
    EXPECT_NE(report.find("time line"), std::string::npos);
    EXPECT_NE(report.find("TWS fault armed for the session"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::chaos
