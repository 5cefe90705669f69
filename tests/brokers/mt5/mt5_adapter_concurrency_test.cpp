// One MT5Adapter called from several threads at once, as the poller, the monitors and the
// heartbeat do: every order reaches the server exactly once, the caches stay whole, and a lost
// terminal refuses everyone without sending anything.
#include <thread>

#include "adapter_chain.h"

namespace tandrel::brokers::mt5::testing {
namespace {

using model::OrderAction;

TEST(Mt5AdapterConcurrency, OrdersFromSeveralThreadsEachReachTheServerOnce) {
    AdapterChain chain(Json{{"profile", "icmarkets"}});
    auto adapter = chain.connected();
    const std::vector<std::string> tickers = {"AAPL", "MSFT", "AMD", "NFLX"};
    constexpr int kOrdersEach = 3;
    // Each thread writes only its own element and the size is fixed beforehand, so the vector
    // needs no lock.
    std::vector<int> failures(tickers.size(), 0);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all of them
        // before the checks.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < tickers.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run.
            threads.emplace_back([&, i] {
                for (int n = 1; n <= kOrdersEach; ++n) {
                    const std::string ref = "tdl-" + std::to_string(100 + i) + "-" + std::to_string(n);
                    if (!adapter->execute_trade_ref(market(tickers[i], OrderAction::BUY, 1), ref).success) ++failures[i];
                    adapter->get_positions();
                    // Each thread prices its neighbour's ticker, the last wrapping round to AAPL,
                    // so symbols are read by one thread while another trades them.
                    adapter->get_current_price(tickers[(i + 1) % tickers.size()]);
                }
            });
        }
        threads.emplace_back([&] {
            for (int n = 0; n < 6; ++n) {
                adapter->get_account_info();
                // This order may or may not have been sent yet, so the answer is not checked.
                adapter->find_order("tdl-100-1");
            }
        });
    }
    for (int f : failures) EXPECT_EQ(0, f);
    EXPECT_EQ(tickers.size() * kOrdersEach, chain.order_sends().size());
    const auto positions = adapter->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(tickers.size(), positions->size());
    // Three tickets of 1 per ticker are grouped into one position of 3.
    for (const model::Position& p : *positions) EXPECT_DOUBLE_EQ(kOrdersEach, p.quantity) << p.symbol;
}

TEST(Mt5AdapterConcurrency, ALostTerminalRefusesEveryThreadAndSendsNothing) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    // The terminal is stopped before any thread starts, so no order can slip through first.
    chain.sim.post("/terminal", Json{{"running", false}});
    std::vector<model::OrderFailure> kinds(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            threads.emplace_back([&, i] { kinds[i] = adapter->execute_trade(market("AAPL", OrderAction::BUY, 1)).failure; });
        }
    }
    for (model::OrderFailure k : kinds) EXPECT_EQ(model::OrderFailure::not_connected, k);
    EXPECT_TRUE(chain.order_sends().empty());
}

}  // namespace
}  // namespace tandrel::brokers::mt5::testing
