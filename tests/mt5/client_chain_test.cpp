// The terminal client over the whole chain: C++ client -> bridge -> stand-in package -> simulator.
#include <signal.h>

#include <thread>

#include "chain_support.h"

namespace tandrel::mt5::testing {
namespace {

constexpr int kFok = 0, kIoc = 1, kReturn = 2;
constexpr int kBuy = 0, kSell = 1;

TEST(Mt5Chain, AttachWaitsForTheLoginAndReadsTheAccount) {
    SimMt5 sim(Json{{"profile", "pepperstone"}, {"terminal", {{"logged_in", false}}}});
    auto client = attached_client(sim, chain_settings(sim));
    const auto before = client->account_info();
    EXPECT_EQ(CallFailure::terminal_error, before.failure);
    EXPECT_EQ(-6, before.last_error.code);
    sim.post("/login");
    const auto after = client->account_info();
    ASSERT_TRUE(after.ok()) << after.detail;
    EXPECT_EQ("Pepperstone-Demo", after.value->server);
    EXPECT_EQ(5001234, after.value->login);
    EXPECT_DOUBLE_EQ(100000.0, after.value->balance);
    EXPECT_EQ(0, after.value->trade_mode);
}

TEST(Mt5Chain, ATerminalThatIsNotRunningRefusesTheAttachment) {
    SimMt5 sim(Json{{"terminal", {{"running", false}}}});
    TerminalClient client(chain_settings(sim));
    const auto attached = client.initialize(InitializeArgs{});
    EXPECT_FALSE(attached.ok());
    EXPECT_EQ(CallFailure::terminal_error, attached.failure);
    EXPECT_EQ(-10003, attached.last_error.code);
    // Calls without an attachment: the package's own "no IPC" answer.
    const auto account = client.account_info();
    EXPECT_EQ(-10004, account.last_error.code);
}

struct SymbolRow {
    const char* profile;
    const char* symbol;
    int filling_mode;
    double volume_min, volume_step;
    int trade_mode, digits;
};

TEST(Mt5Chain, SymbolRecordsFollowTheBrokerProfile) {
    const SymbolRow rows[] = {
        {"pepperstone", "AAPL.NAS", 1, 1.0, 1.0, 4, 2}, {"pepperstone", "JPM.NYSE", 1, 1.0, 1.0, 4, 2},
        {"pepperstone", "NAS100", 1, 0.1, 0.1, 4, 1},   {"icmarkets", "#TSLA", 2, 1.0, 1.0, 4, 2},
        {"icmarkets", "USTEC", 2, 0.01, 0.01, 4, 1},    {"xm", "US100", 3, 0.1, 0.1, 4, 1},
        {"admiral", "[NQ100]", 1, 0.1, 0.1, 4, 1},      {"metaquotes", "EURUSD", 3, 0.01, 0.01, 4, 5},
        {"metaquotes", "GME", 3, 1.0, 1.0, 3, 2},       {"generic", "TWTR", 3, 0.01, 0.01, 0, 2},
    };
    SimMt5 sim;
    auto client = attached_client(sim, chain_settings(sim));
    for (const SymbolRow& row : rows) {
        SCOPED_TRACE(std::string(row.profile) + " " + row.symbol);
        sim.post("/scenario", Json{{"profile", row.profile}});
        const auto info = client->symbol_info(row.symbol);
        ASSERT_TRUE(info.ok()) << info.detail;
        EXPECT_EQ(row.symbol, info.value->name);
        EXPECT_EQ(row.filling_mode, info.value->filling_mode);
        EXPECT_DOUBLE_EQ(row.volume_min, info.value->volume_min);
        EXPECT_DOUBLE_EQ(row.volume_step, info.value->volume_step);
        EXPECT_EQ(row.trade_mode, info.value->trade_mode);
        EXPECT_EQ(row.digits, info.value->digits);
        const auto tick = client->symbol_info_tick(row.symbol);
        ASSERT_TRUE(tick.ok());
        EXPECT_GT(tick.value->ask, tick.value->bid);
    }
    const auto missing = client->symbol_info("AAPL");  // the generic catalogue names it plainly; admiral does not
    EXPECT_TRUE(missing.ok());
    sim.post("/scenario", Json{{"profile", "admiral"}});
    const auto absent = client->symbol_info("AAPL");
    EXPECT_EQ(CallFailure::terminal_error, absent.failure);
    EXPECT_EQ(-1, absent.last_error.code);
    const auto hashed = client->symbols_get("#*");
    ASSERT_TRUE(hashed.ok());
    EXPECT_EQ(12u, hashed.value->size());
}

struct TradeRow {
    const char* what;
    const char* profile;
    const char* symbol;
    double volume;
    int filling;
    int retcode;
};

TEST(Mt5Chain, FillingModesAndVolumesAreCheckedByTheServer) {
    const TradeRow rows[] = {
        {"FOK where only FOK is offered", "pepperstone", "AAPL.NAS", 1, kFok, 10009},
        {"IOC where only FOK is offered", "pepperstone", "AAPL.NAS", 1, kIoc, 10030},
        {"RETURN on market execution", "pepperstone", "AAPL.NAS", 1, kReturn, 10030},
        {"IOC where only IOC is offered", "icmarkets", "#AAPL", 1, kIoc, 10009},
        {"FOK where only IOC is offered", "icmarkets", "#AAPL", 1, kFok, 10030},
        {"RETURN on exchange execution", "metaquotes", "AAPL", 1, kReturn, 10009},
        {"at the minimum", "generic", "AAPL", 0.01, kFok, 10009},
        {"below the minimum", "generic", "AAPL", 0.005, kFok, 10014},
        {"off the step", "generic", "AAPL", 0.015, kFok, 10014},
        {"at the maximum", "generic", "AAPL", 10000, kFok, 10009},
        {"above the maximum", "generic", "AAPL", 10000.01, kFok, 10014},
        {"a fraction of a whole-lot share", "pepperstone", "AAPL.NAS", 1.5, kFok, 10014},
        {"a close-only symbol", "pepperstone", "GME.NAS", 1, kFok, 10044},
        {"a disabled symbol", "pepperstone", "TWTR.NAS", 1, kFok, 10017},
    };
    SimMt5 sim;
    auto client = attached_client(sim, chain_settings(sim));
    for (const TradeRow& row : rows) {
        SCOPED_TRACE(row.what);
        sim.post("/scenario", Json{{"profile", row.profile}});
        const auto sent = client->order_send(market(row.symbol, kBuy, row.volume, row.filling));
        ASSERT_EQ(SendStatus::answered, sent.status) << sent.detail;
        EXPECT_EQ(row.retcode, sent.result->retcode);
        const auto positions = client->positions_get();
        ASSERT_TRUE(positions.ok());
        EXPECT_EQ(row.retcode == 10009 ? 1u : 0u, positions.value->size());
    }
}

TEST(Mt5Chain, AMarketDealIsReadBackAsPositionAndDeals) {
    SimMt5 sim(Json{{"profile", "pepperstone"}, {"symbols", {{{"name", "AAPL.NAS"}, {"commission_per_lot", 0.5}}}}});
    auto client = attached_client(sim, chain_settings(sim));
    const auto ask = client->symbol_info_tick("AAPL.NAS").value->ask;
    const auto opened = client->order_send(market("AAPL.NAS", kBuy, 3, kFok));
    ASSERT_EQ(SendStatus::answered, opened.status);
    ASSERT_EQ(kRetcodeDone, opened.result->retcode);
    EXPECT_DOUBLE_EQ(ask, opened.result->price);
    EXPECT_DOUBLE_EQ(3.0, opened.result->volume);

    TicketFilter aapl;
    aapl.symbol = "AAPL.NAS";
    const auto positions = client->positions_get(aapl);
    ASSERT_TRUE(positions.ok());
    ASSERT_EQ(1u, positions.value->size());
    const Position& p = positions.value->front();
    EXPECT_EQ(opened.result->order, p.ticket);
    EXPECT_EQ(kBuy, p.type);
    EXPECT_DOUBLE_EQ(3.0, p.volume);
    EXPECT_DOUBLE_EQ(ask, p.price_open);
    EXPECT_EQ(234000, p.magic);
    EXPECT_EQ("QUIBEX BUY", p.comment);

    sim.post("/prices", Json{{"symbol", "AAPL.NAS"}, {"bid", 200.0}, {"ask", 200.02}});
    TradeRequest close = market("AAPL.NAS", kSell, 1, kFok);
    close.position = p.ticket;
    close.comment = "QUIBEX CLOSE";
    const auto closed = client->order_send(close);
    ASSERT_EQ(kRetcodeDone, closed.result->retcode);

    HistoryQuery of_position;
    of_position.position = p.ticket;
    const auto deals = client->history_deals_get(of_position);
    ASSERT_TRUE(deals.ok());
    ASSERT_EQ(2u, deals.value->size());
    EXPECT_EQ(0, (*deals.value)[0].entry);
    EXPECT_EQ(1, (*deals.value)[1].entry);
    EXPECT_NEAR((200.0 - ask) * 1, (*deals.value)[1].profit, 0.01);
    EXPECT_DOUBLE_EQ(-0.5, (*deals.value)[1].commission);
    EXPECT_DOUBLE_EQ(2.0, client->positions_get(aapl).value->front().volume);

    HistoryQuery today;
    today.date_from = 0;
    today.date_to = 4102444800;
    const auto all = client->history_deals_get(today);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(3u, all.value->size());  // the deposit and the two deals
    EXPECT_EQ(2, all.value->front().type);
    HistoryQuery of_order;
    of_order.ticket = opened.result->order;
    EXPECT_EQ(1u, client->history_orders_get(of_order).value->size());
    const auto bars = client->copy_rates_from_pos("AAPL.NAS", 5, 0, 10);
    ASSERT_TRUE(bars.ok());
    ASSERT_EQ(10u, bars.value->size());
    EXPECT_LT(bars.value->front().time, bars.value->back().time);
}

TEST(Mt5Chain, RequotesAndMissingMoneyAreAnswersNotFailures) {
    SimMt5 sim(Json{{"profile", "metaquotes"}});
    auto client = attached_client(sim, chain_settings(sim));
    const Tick tick = *client->symbol_info_tick("EURUSD").value;
    // Instant execution: a price further than the deviation from the market is requoted.
    TradeRequest stale = market("EURUSD", kBuy, 0.1, kFok, tick.ask - 0.0050);
    const auto requoted = client->order_send(stale);
    ASSERT_EQ(SendStatus::answered, requoted.status);
    EXPECT_EQ(10004, requoted.result->retcode);
    EXPECT_DOUBLE_EQ(tick.ask, requoted.result->ask);
    EXPECT_EQ(kRetcodeDone, client->order_send(market("EURUSD", kBuy, 0.1, kFok, tick.ask)).result->retcode);

    sim.post("/account", Json{{"balance", 100.0}});
    const auto check = client->order_check(market("EURUSD", kBuy, 5, kFok, tick.ask));
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(10019, check.value->retcode);
    EXPECT_EQ(10019, client->order_send(market("EURUSD", kBuy, 5, kFok, tick.ask)).result->retcode);
}

TEST(Mt5Chain, ABridgeThatDiesDuringOrderSendLeavesTheOutcomeUnknownAndIsRestarted) {
    SimMt5 sim(Json{{"profile", "pepperstone"}, {"faults", {{{"call", "order_send"}, {"exit", true}}}}});
    auto client = attached_client(sim, chain_settings(sim));
    const int first_pid = client->bridge_pid();
    const auto sent = client->order_send(market("NVDA.NAS", kBuy, 1, kFok));
    EXPECT_EQ(SendStatus::outcome_unknown, sent.status);
    EXPECT_EQ(CallFailure::bridge_died, sent.failure);
    EXPECT_FALSE(sent.result);
    // The trade server did execute it: exactly why the client must not send it again.
    EXPECT_EQ(1u, sim.get("/state")["positions"].size());
    EXPECT_EQ(1u, sim.requests("order_send").size());

    const auto positions = client->positions_get();
    ASSERT_TRUE(positions.ok()) << positions.detail;
    EXPECT_EQ(1u, positions.value->size());
    EXPECT_EQ(2, client->bridge_starts());
    EXPECT_NE(first_pid, client->bridge_pid());
    EXPECT_EQ(2u, sim.requests("initialize").size());  // the new bridge attached the way the first one was
    EXPECT_EQ(10000, sim.requests("initialize")[1]["args"]["timeout"]);
}

TEST(Mt5Chain, ABridgeKilledWhileWaitingForTheServerLeavesTheOutcomeUnknown) {
    SimMt5 sim(Json{{"profile", "pepperstone"}, {"faults", {{{"call", "order_send"}, {"delay_ms", 1500}}}}});
    auto client = attached_client(sim, chain_settings(sim));
    const int pid = client->bridge_pid();
    OrderSendOutcome sent;
    std::thread sender([&] { sent = client->order_send(market("MSFT.NAS", kBuy, 1, kFok)); });
    while (sim.requests("order_send").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGKILL);
    sender.join();
    EXPECT_EQ(SendStatus::outcome_unknown, sent.status);
    EXPECT_EQ(CallFailure::bridge_died, sent.failure);
    EXPECT_TRUE(client->account_info().ok());
}

TEST(Mt5Chain, AnUnansweredCallTimesOutAndTheNextOneRestartsTheBridge) {
    SimMt5 sim(Json{{"faults", {{{"call", "positions_get"}, {"delay_ms", 1000}}}}});
    TerminalClientSettings settings = chain_settings(sim);
    settings.call_timeout = std::chrono::milliseconds(300);
    auto client = attached_client(sim, settings);
    const auto slow = client->positions_get();
    EXPECT_EQ(CallFailure::timed_out, slow.failure);
    EXPECT_EQ(0, client->bridge_pid());
    EXPECT_TRUE(client->account_info().ok());
    EXPECT_EQ(2, client->bridge_starts());
}

TEST(Mt5Chain, ALogoutInTheMiddleIsReportedAndALoginResumes) {
    SimMt5 sim(Json{{"profile", "icmarkets"}});
    auto client = attached_client(sim, chain_settings(sim));
    ASSERT_TRUE(client->positions_get().ok());
    sim.post("/logout");
    const auto positions = client->positions_get();
    EXPECT_EQ(CallFailure::terminal_error, positions.failure);
    EXPECT_EQ(-6, positions.last_error.code);
    const auto sent = client->order_send(market("#AAPL", kBuy, 1, kIoc));
    ASSERT_EQ(SendStatus::answered, sent.status);
    EXPECT_EQ(10031, sent.result->retcode);
    sim.post("/login");
    EXPECT_TRUE(client->positions_get().ok());
    EXPECT_EQ(kRetcodeDone, client->order_send(market("#AAPL", kBuy, 1, kIoc)).result->retcode);
}

struct UnavailableRow {
    const char* what;
    std::string python;
    std::map<std::string, std::string> environment;
};

TEST(Mt5Chain, WithoutABridgeNothingIsSent) {
    SimMt5 sim;
    const UnavailableRow rows[] = {
        {"no such interpreter", "/nonexistent/python3", {}},
        {"no package on the path", "", {{"PYTHONPATH", "/nonexistent"}}},
    };
    for (const UnavailableRow& row : rows) {
        SCOPED_TRACE(row.what);
        TerminalClientSettings settings = chain_settings(sim);
        settings.python = row.python;
        for (const auto& [k, v] : row.environment) settings.environment[k] = v;
        TerminalClient client(settings);
        EXPECT_EQ(CallFailure::bridge_unavailable, client.initialize(InitializeArgs{}).failure);
        const auto sent = client.order_send(market("AAPL", kBuy, 1, kFok));
        EXPECT_EQ(SendStatus::not_sent, sent.status);
        EXPECT_EQ(CallFailure::bridge_unavailable, sent.failure);
    }
    EXPECT_TRUE(sim.requests("order_send").empty());
}

}  // namespace
}  // namespace tandrel::mt5::testing
