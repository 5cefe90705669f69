// When the fractional-mode notices are shown after the broker connection: which broker, which
// capital, which notice, and that no failure stops the start.
#include <gtest/gtest.h>

#include "app/fractional_notices.h"
#include "shell_test_support.h"

namespace tandrel::app {
namespace {

using testing::account;
using testing::LogCapture;
using testing::TestBrokerAdapter;

// Feeds FractionalNotices::check() with fake adapters and records which windows it asks for. An
// adapter supplies the account and, for MT5, the answer to the fractional-lot probe; check()
// weighs the capital against the threshold and calls RecordingDialogs, which stores one Shown per
// notice. Tests then compare these records and the log. Failures are injected at the account read,
// the probe and the window, and each must end as a log line.
struct Shown {
    std::string notice;  // "ibkr" or "mt5"
    std::string broker_name;
    std::optional<double> capital;
    double threshold = 0.0;
    std::string currency;
};

class RecordingDialogs : public model::DesktopDialogs {
public:
    bool show_disclaimer() override { return false; }
    void show_first_time_setup(const std::string&) override {}
    bool show_fractional_ibkr_notice(double capital, double threshold, const std::string& currency) override {
        // Thrown before anything is recorded, so a window that fails never counts as shown.
        if (fail) throw std::runtime_error("window failed");
        shown.push_back({"ibkr", "", capital, threshold, currency});
        return true;
    }
    bool show_fractional_mt5_unsupported_notice(const std::string& broker, const std::optional<std::string>&,
                                                std::optional<double> capital, double threshold,
                                                const std::string& currency) override {
        if (fail) throw std::runtime_error("window failed");
        shown.push_back({"mt5", broker, capital, threshold, currency});
        return true;
    }
    std::vector<Shown> shown;
    bool fail = false;
};

enum class Probe { supports, lacks, fails };

// Takes on the two extra interfaces an MT5 adapter offers: the probe for fractional lots and the
// account's server name. probes counts the calls, because some tests need to know that no probe
// was made.
class ProbingMt5Adapter : public TestBrokerAdapter, public model::FractionalSupportProbe, public model::Mt5Account {
public:
    ProbingMt5Adapter(Probe probe, std::string server) : TestBrokerAdapter("MT5Adapter"), probe_(probe), server_(std::move(server)) {}
    bool check_broker_supports_fractional(const std::vector<std::string>&) override {
        ++probes;
        if (probe_ == Probe::fails) throw std::runtime_error("terminal not answering");
        return probe_ == Probe::supports;
    }
    std::optional<std::int64_t> login() const override { return 1234; }
    std::string server() const override { return server_; }
    int probes = 0;

private:
    Probe probe_;
    std::string server_;
};

// Lists no connected brokers on purpose of the interface alone: the notices still reach a
// connected adapter in the table, so the check goes by the table and each adapter's own state.
class ScriptedMulti : public TestBrokerAdapter, public model::MultiBroker {
public:
    ScriptedMulti() : TestBrokerAdapter("MultiBrokerManager") {}
    model::BrokerTable brokers() const override { return table; }
    std::vector<std::string> get_connected_brokers() override { return {}; }
    bool last_positions_error() const override { return false; }
    model::BrokerTable table;
};

class ThrowingAccountAdapter : public TestBrokerAdapter {
public:
    std::optional<model::AccountInfo> get_account_info() override { throw std::runtime_error("account read failed"); }
};

// The balance is the capital, and the buying power stands in when the balance is 0. The comparison
// is strict: 7500.00 shows nothing, 7499.99 does. A capital of 0 from both figures, or no account
// snapshot, counts as unknown and shows nothing.
TEST(FractionalNotices, IbkrCapitalDecidesTheNotice) {
    struct Case {
        const char* name;
        std::optional<model::AccountInfo> info;
        std::optional<double> shown_capital;
    };
    const Case cases[] = {
        {"exactly the threshold", account(7500.0, 30000.0), std::nullopt},
        {"a cent below", account(7499.99, 30000.0), 7499.99},
        {"no balance: the buying power", account(0.0, 5000.0), 5000.0},
        {"no balance, buying power above", account(0.0, 9000.0), std::nullopt},
        {"nothing at all", account(0.0, 0.0), std::nullopt},
        {"no snapshot", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        RecordingDialogs dialogs;
        TestBrokerAdapter ibkr("IBKRAdapter");
        ibkr.set_account(c.info);
        FractionalNotices(&dialogs).check("ibkr", ibkr);
        if (!c.shown_capital) {
            EXPECT_TRUE(dialogs.shown.empty());
            // Goes on to the next case; the checks below read shown[0], which exists only when a
            // notice was recorded.
            continue;
        }
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].notice, "ibkr");
        EXPECT_EQ(dialogs.shown[0].capital, c.shown_capital);
        EXPECT_EQ(dialogs.shown[0].threshold, 7500.0);
        EXPECT_EQ(dialogs.shown[0].currency, "USD");
    }
}

TEST(FractionalNotices, IbkrLineNamesCapitalAndThreshold) {
    LogCapture logs;
    RecordingDialogs dialogs;
    TestBrokerAdapter ibkr("IBKRAdapter");
    ibkr.set_account(account(5000.0, 20000.0));
    FractionalNotices(&dialogs).check("ibkr", ibkr);
    EXPECT_TRUE(logs.contains("[FRACTIONAL] IBKR con capital $5,000.00 < $7,500 -- mostrando aviso")) << logs.text();
}

// Low capital alone is not enough for MT5: the notice appears only when the probe says that
// fractional lots are lacking. A probe that throws leaves the answer open, so it is logged and no
// notice is shown. An empty server name is replaced by "tu broker MT5" in both the window and the
// log.
TEST(FractionalNotices, Mt5NoticeOnlyWithoutFractionalLots) {
    struct Case {
        const char* name;
        Probe probe;
        std::string server;
        bool shown;
        std::string broker_name;
        std::string log_line;
    };
    const Case cases[] = {
        {"broker with fractional lots", Probe::supports, "Demo-Server", false, "", ""},
        {"broker without them", Probe::lacks, "Demo-Server", true, "Demo-Server",
         "[FRACTIONAL] MT5 (Demo-Server) con capital $4,000.00 < $7,500 y SIN soporte de lotes fraccionarios -- mostrando aviso"},
        {"no server name", Probe::lacks, "", true, "tu broker MT5", "[FRACTIONAL] MT5 (tu broker MT5) con capital"},
        {"probe fails", Probe::fails, "Demo-Server", false, "",
         "[FRACTIONAL] Error sondeando soporte fraccionario MT5: terminal not answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        RecordingDialogs dialogs;
        ProbingMt5Adapter mt5(c.probe, c.server);
        mt5.set_account(account(4000.0, 4000.0));
        FractionalNotices(&dialogs).check("mt5", mt5);
        EXPECT_EQ(mt5.probes, 1);
        ASSERT_EQ(dialogs.shown.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(dialogs.shown[0].notice, "mt5");
            EXPECT_EQ(dialogs.shown[0].broker_name, c.broker_name);
            EXPECT_EQ(dialogs.shown[0].capital, 4000.0);
        }
        if (!c.log_line.empty()) EXPECT_TRUE(logs.contains(c.log_line)) << logs.text();
    }
}

// The capital is checked first, so an account with 8000 never causes a question to the terminal,
// even though this broker lacks fractional lots.
TEST(FractionalNotices, Mt5AboveTheThresholdIsNotProbed) {
    RecordingDialogs dialogs;
    ProbingMt5Adapter mt5(Probe::lacks, "Demo-Server");
    mt5.set_account(account(8000.0, 8000.0));
    FractionalNotices(&dialogs).check("mt5", mt5);
    EXPECT_EQ(mt5.probes, 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

// An error in one broker must not keep the others from being checked. The failing adapter stands
// first in the table, so the notice for Demo-Server proves that the loop went on after it.
TEST(FractionalNotices, MultiChecksEachConnectedBrokerAndSurvivesAFailingOne) {
    LogCapture logs;
    RecordingDialogs dialogs;
    ScriptedMulti multi;
    auto ibkr = std::make_shared<ThrowingAccountAdapter>();
    auto mt5 = std::make_shared<ProbingMt5Adapter>(Probe::lacks, "Demo-Server");
    auto idle = std::make_shared<ProbingMt5Adapter>(Probe::lacks, "Idle-Server");
    ibkr->connect();
    mt5->connect();
    mt5->set_account(account(3000.0, 3000.0));
    idle->set_account(account(3000.0, 3000.0));  // never connected
    // The same name appears twice with different adapters. Only the second was connected, so
    // Idle-Server must be neither probed nor shown, although its capital is just as low.
    multi.table = {{"ibkr", ibkr}, {"mt5", idle}, {"mt5", mt5}};
    FractionalNotices(&dialogs).check("multi", multi);
    EXPECT_TRUE(logs.contains("[FRACTIONAL] Error comprobando ibkr: account read failed")) << logs.text();
    EXPECT_EQ(idle->probes, 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].broker_name, "Demo-Server");
}

TEST(FractionalNotices, WithoutDialogsOrWithAFailingWindowTheStartGoesOn) {
    {
        LogCapture logs;
        TestBrokerAdapter ibkr("IBKRAdapter");
        ibkr.set_account(account(100.0, 100.0));
        // Without dialogs there is nothing to show a notice with; that is logged and check()
        // returns normally.
        EXPECT_NO_THROW(FractionalNotices(nullptr).check("ibkr", ibkr));
        EXPECT_TRUE(logs.contains("[FRACTIONAL] Sin ventanas de escritorio")) << logs.text();
    }
    const std::pair<std::string, std::string> cases[] = {
        {"ibkr", "[FRACTIONAL] Error mostrando aviso IBKR: window failed"},
        {"mt5", "[FRACTIONAL] Error mostrando aviso MT5: window failed"},
    };
    // One adapter type serves both cases, because the name given to check() selects the notice:
    // under "ibkr" even this MT5 adapter leads to the IBKR one. With a capital of 100 and no
    // fractional lots, both reach the window that throws.
    for (const auto& [broker, line] : cases) {
        LogCapture logs;
        RecordingDialogs dialogs;
        dialogs.fail = true;
        ProbingMt5Adapter adapter(Probe::lacks, "Demo-Server");
        adapter.set_account(account(100.0, 100.0));
        EXPECT_NO_THROW(FractionalNotices(&dialogs).check(broker, adapter));
        EXPECT_TRUE(logs.contains(line)) << logs.text();
    }
}

}  // namespace
}  // namespace tandrel::app
