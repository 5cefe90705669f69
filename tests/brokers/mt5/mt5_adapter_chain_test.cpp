// MT5Adapter's attachment over the whole terminal chain: attaching to a logged-in terminal,
// waiting for the user's login, the terminal logged out in the middle, the reconnection's
// cool-down on the simulated clock, account values in USD, the day's realised P&L.
#include <fstream>
#include <thread>

#include <httplib.h>

#include "adapter_chain.h"
#include "model/capabilities.h"

namespace tandrel::brokers::mt5::testing {
namespace {

using model::OrderAction;

// Counts the requests the simulator recorded under one call name. The tests take it before and
// after a step, so what matters is the difference and not the total.
std::size_t calls(const AdapterChain& chain, const char* name) { return chain.sim.requests(name).size(); }

// One simulator profile together with the server name and the broker key that the adapter must
// report once it has attached.
struct AttachRow {
    const char* profile;
    const char* server;
    const char* broker;
};

TEST(Mt5AdapterChain, AttachingTakesTheAccountAndBrokerFromTheTerminal) {
    const AttachRow rows[] = {
        {"pepperstone", "Pepperstone-Demo", "Pepperstone"}, {"icmarkets", "ICMarketsSC-Demo", "ICMarkets"},
        {"xm", "XMGlobal-MT5", "XM"},                       {"admiral", "AdmiralMarkets-Demo", "Admiral"},
        {"metaquotes", "MetaQuotes-Demo", "MetaQuotes"},    {"generic", "Broker-Server", "Generic"},
    };
    for (const AttachRow& row : rows) {
        SCOPED_TRACE(row.profile);
        AdapterChain chain(Json{{"profile", row.profile}});
        // The settings name another server and login 1, so the checks for row.server and 5001234
        // pass only when connect() replaces the configured values with the terminal's.
        auto adapter = chain.adapter(Json{{"server", "Old-Server"}, {"login", 1}});
        // These two checks belong before connect(): with no terminal read yet, the broker is
        // Generic and the mode is PAPER, whatever the profile.
        EXPECT_EQ("MetaTrader 5 (Generic)", adapter->get_broker_name());
        EXPECT_EQ(model::TradingMode::PAPER, adapter->get_trading_mode());
        ASSERT_TRUE(adapter->connect());
        EXPECT_TRUE(adapter->is_connected());
        EXPECT_EQ(5001234, adapter->login());
        EXPECT_EQ(row.server, adapter->server());
        EXPECT_EQ(row.broker, adapter->broker_key());
        EXPECT_EQ(std::string("MetaTrader 5 (") + row.broker + ")", adapter->get_broker_name());
        EXPECT_EQ(model::TradingMode::PAPER, adapter->get_trading_mode());
        EXPECT_TRUE(chain.console_has("[MT5] Modo: DEMO"));
        EXPECT_TRUE(chain.console_has("[MT5] Balance: $100,000.00"));
        EXPECT_EQ(std::chrono::seconds(0), chain.clock.slept());  // no waiting for a terminal already there
    }
    // The default account already reads as PAPER both before and after attaching, so only a real
    // account shows that the mode is taken from the terminal and does not just keep its starting
    // value.
    AdapterChain real(Json{{"account", {{"trade_mode", "real"}}}});
    auto adapter = real.connected();
    EXPECT_EQ(model::TradingMode::LIVE, adapter->get_trading_mode());
    EXPECT_TRUE(real.console_has("[MT5] Modo: REAL"));
    // The lookups go through the base type, as a caller that knows nothing of MT5Adapter would
    // make them. The last one must come back empty, because an MT5 adapter offers no IBKR session.
    model::BrokerAdapter& base = *adapter;
    EXPECT_EQ("MT5", model::capability<model::BrokerTypeTag>(base)->broker_type());
    EXPECT_TRUE(model::capability<model::FractionalSupportProbe>(base));
    EXPECT_TRUE(model::capability<model::OrderFateLookup>(base));
    EXPECT_FALSE(model::capability<model::IbkrSession>(base));
}

TEST(Mt5AdapterChain, ConnectWaitsForTheUsersLoginOnTheClock) {
    // The terminal runs but is logged out, and the login arrives 90,000 ms later. The wait is
    // spent on the chain's clock, which is also where the test reads how long it took.
    AdapterChain chain(Json{{"profile", "xm"}, {"terminal", {{"logged_in", false}, {"login_after_ms", 90000}}}});
    auto adapter = chain.adapter();
    ASSERT_TRUE(adapter->connect());
    EXPECT_EQ("XMGlobal-MT5", adapter->server());
    EXPECT_TRUE(chain.console_has("[MT5] MetaTrader 5 no está conectado"));
    EXPECT_TRUE(chain.console_has("[MT5] No se encontró MetaTrader 5 instalado."));
    // The first phase is a countdown of one minute, so lines near its start and near its end are
    // both looked for.
    EXPECT_TRUE(chain.console_has("[MT5]  Comprobando conexión... 60 segundos restantes"));
    EXPECT_TRUE(chain.console_has("[MT5]  Comprobando conexión... 3 segundos restantes"));
    EXPECT_TRUE(chain.console_has("[MT5] Aún no detectamos conexión."));
    // Retry n is announced at 60 + 5 × (n - 1) seconds: #1 at 1m 0s, #7 at 1m 30s, #8 at 1m 35s. A
    // login at 90 s has to be noticed before #8 is printed.
    EXPECT_TRUE(chain.console_has("[MT5]  Reintento #1 - Tiempo transcurrido: 1m 0s"));
    EXPECT_FALSE(chain.console_has("[MT5]  Reintento #8 - Tiempo transcurrido: 1m 35s"));
    // 60 one-second waits, then 5-second ones until the login 90 s after the first attempt.
    EXPECT_GE(chain.clock.slept(), std::chrono::seconds(90));
    // The upper bound leaves room for two 5-second waits after the login, so a change of the retry
    // interval can break this line as well as the retry numbers above.
    EXPECT_LE(chain.clock.slept(), std::chrono::seconds(100));
}

TEST(Mt5AdapterChain, ATerminalThatNeverLogsInEndsTheWaitAfterTenMinutes) {
    AdapterChain chain(Json{{"terminal", {{"running", false}}}});
    auto options = chain.options();
    const std::filesystem::path exe = chain.config_file().parent_path() / "terminal64.exe";
    // An empty file is enough, because the open_terminal callback below only records the path and
    // starts nothing.
    std::ofstream(exe) << "";
    options.terminal_paths = {exe};
    std::vector<std::filesystem::path> opened;
    // The callback holds a reference to the vector, which is declared before the adapter and so
    // outlives it.
    options.open_terminal = [&](const std::filesystem::path& p) {
        opened.push_back(p);
        return std::string();
    };
    MT5Adapter adapter(Json::object(), options);
    EXPECT_FALSE(adapter.connect());
    // Comparing with a vector of one element also proves that the terminal was opened once in the
    // whole ten minutes, and not again at each retry.
    EXPECT_EQ(std::vector<std::filesystem::path>{exe}, opened);
    EXPECT_TRUE(chain.console_has("[MT5] Abriendo MetaTrader 5..."));
    // Retry #108 falls at 60 + 5 × 107 = 595 s, which is 9m 55s. It is the last one before the
    // limit of 600 s.
    EXPECT_TRUE(chain.console_has("[MT5]  Reintento #108 - Tiempo transcurrido: 9m 55s"));
    EXPECT_TRUE(chain.console_has("[MT5]  Timeout esperando conexión (10 minutos)"));
    EXPECT_FALSE(adapter.is_connected());
    // The cast drops fractions of a second, so the bounds below compare whole seconds.
    const auto slept = std::chrono::duration_cast<std::chrono::seconds>(chain.clock.slept());
    EXPECT_GE(slept.count(), 600);
    EXPECT_LE(slept.count(), 610);
}

TEST(Mt5AdapterChain, TheShutdownRequestEndsTheLoginWaitAtOnce) {
    AdapterChain chain(Json{{"terminal", {{"logged_in", false}}}});
    std::stop_source stop;
    // Stop is requested before connect() starts, so the wait must look at the token early and not
    // only after the one-minute countdown. The allowance of one second below covers a single
    // countdown step.
    stop.request_stop();
    auto options = chain.options();
    options.stop = stop.get_token();
    MT5Adapter adapter(Json::object(), options);
    EXPECT_FALSE(adapter.connect());
    EXPECT_LE(chain.clock.slept(), std::chrono::seconds(1));
}

TEST(Mt5AdapterChain, ALogoutInTheMiddleSendsNothingAndTheReconnectionWaitsForItsCooldown) {
    AdapterChain chain(Json{{"profile", "icmarkets"}});
    auto adapter = chain.connected();
    // This order proves that the link works and leaves one send and one position behind, the base
    // for the counts of 1 and 2 further down.
    ASSERT_TRUE(adapter->execute_trade(market("AAPL", OrderAction::BUY, 1)).success);
    // Read after connecting, so that only the attach attempts caused by the logout are counted
    // later.
    const std::size_t attaches = calls(chain, "initialize");
    chain.sim.post("/logout");

    const model::TradeExecution refused = adapter->execute_trade(market("AAPL", OrderAction::BUY, 1));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ("Not connected to MT5", refused.message);
    EXPECT_EQ(model::OrderFailure::not_connected, refused.failure);
    EXPECT_EQ(1u, chain.order_sends().size());
    // Both reads throw instead of returning an empty result, so a lost connection cannot be taken
    // for a flat account. They also fall within the cool-down that the refused order began: the
    // three calls together add just two initialize requests.
    EXPECT_THROW(adapter->get_positions(), model::BrokerConnectionError);
    EXPECT_THROW(adapter->get_account_info(), model::BrokerConnectionError);
    // One quick re-initialisation and one reconnection attempt so far.
    const std::size_t after_loss = calls(chain, "initialize");
    EXPECT_EQ(attaches + 2, after_loss);

    // The terminal is logged in again before the clock moves, so the false answer at 30 s can come
    // only from the cool-down and not from the terminal's state.
    chain.sim.post("/login");
    chain.clock.advance(std::chrono::seconds(30));
    EXPECT_FALSE(adapter->is_connected());  // within the 60 s cool-down: not tried
    EXPECT_EQ(after_loss, calls(chain, "initialize"));
    // 30 + 31 = 61 s, one second past the cool-down, and a single further initialize must be
    // enough to attach.
    chain.clock.advance(std::chrono::seconds(31));
    EXPECT_TRUE(adapter->is_connected());
    EXPECT_EQ(after_loss + 1, calls(chain, "initialize"));
    ASSERT_TRUE(adapter->execute_trade(market("AAPL", OrderAction::BUY, 1)).success);
    // One ticket from the first buy and one from the last. A refused order that had been queued
    // and sent later would make it three.
    EXPECT_EQ(2u, chain.state()["positions"].size());
}

TEST(Mt5AdapterChain, ARestartedBridgeIsAttachedAgainWithoutAReconnection) {
    // Here the terminal stays logged in and only the bridge stops, so both reads have to succeed
    // without advancing the clock. After a logout the same calls would have to sit out the
    // cool-down.
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    // The bridge goes away: the next account read starts a new one, attached as before.
    adapter->terminal_client().stop_bridge();
    EXPECT_TRUE(adapter->is_connected());
    EXPECT_TRUE(adapter->get_positions());
}

TEST(Mt5AdapterChain, AccountValuesAreInUsdAndTheDaysPnlComesFromClosingDeals) {
    AdapterChain chain(Json{{"profile", "metaquotes"},
                            {"account", {{"currency", "EUR"}, {"balance", 10000}}},
                            {"prices", Json::array({{{"symbol", "EURUSD"}, {"bid", 1.10}, {"ask", 1.1002}}})}});
    auto adapter = chain.connected();
    const auto info = adapter->get_account_info();
    ASSERT_TRUE(info);
    // 10,000 EUR at the bid of 1.10 gives 11,000. The ask of 1.1002 would give 11,002, far outside
    // the tolerance, so the check also pins which side of the quote is used.
    EXPECT_NEAR(11000.0, info->balance, 1e-6);
    EXPECT_NEAR(11000.0, info->equity, 1e-6);
    EXPECT_NEAR(10000.0, info->buying_power, 1e-6);  // free margin stays in the account currency
    EXPECT_TRUE(chain.console_has("⚠️  CUENTA MT5 EN EUR - Valores convertidos a USD automáticamente"));

    // Reading the figure before any trade gives zero, and it makes the later read fail if the
    // first result were simply kept.
    EXPECT_DOUBLE_EQ(0.0, model::daily_pnl_total(adapter->get_daily_realized_pnl()));
    ASSERT_TRUE(adapter->execute_trade(market("XAUUSD", OrderAction::BUY, 1)).success);
    // The price is set between the buy and the close so that the round trip ends with a result
    // other than zero.
    chain.sim.post("/prices", Json{{"symbol", "XAUUSD"}, {"bid", 2500.0}, {"ask", 2500.5}});
    ASSERT_TRUE(adapter->close_position("XAUUSD").success);
    // Held in a local so that the loop can walk a reference into it from start to end.
    const Json state = chain.state();
    double expected = 0.0;
    for (const Json& d : state["deals"]) {
        // Entry 1 marks a deal that closes a position. Swap and commission count as well as
        // profit, so the sum is the net result.
        if (d["entry"] == 1) expected += d["profit"].get<double>() + d["swap"].get<double>() + d["commission"].get<double>();
    }
    // Without this check, a run in which no closing deal was found would compare zero with zero
    // and pass.
    EXPECT_NE(0.0, expected);
    // Both sides are rounded to cents. The expected sum is in the deals' own amounts with no
    // factor of 1.10, so unlike balance and equity the day's figure is not converted to USD here.
    EXPECT_NEAR(std::round(expected * 100) / 100, model::daily_pnl_total(adapter->get_daily_realized_pnl()), 1e-9);
}

// A stand-in of the public exchange-rate service: GET /v6/latest/{from}.
class RateService {
public:
    explicit RateService(Json answer) {
        // The group in the pattern captures the currency asked for. The answer is copied into the
        // handler because the constructor's parameter is gone by the time a request arrives.
        server_.Get(R"(/v6/latest/(\w+))", [this, answer](const httplib::Request& req, httplib::Response& res) {
            {
                // Requests are handled on the server's threads while the test reads the list from
                // its own, so both sides take the mutex. The inner block releases it before the
                // answer is built.
                std::lock_guard lock(mutex_);
                asked_.push_back(req.matches[1]);
            }
            res.set_content(answer.dump(), "application/json");
        });
        // Binding happens here and not in the thread, so port_ is set and url() is valid as soon
        // as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The thread starts in the constructor's body, when mutex_ and asked_ already exist
        // although they are declared after thread_.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~RateService() {
        // stop() makes listen_after_bind() return; without it join() would wait forever.
        // Destroying a thread that was not joined would terminate the program.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

// One answer of the rate service, the balance the adapter must then report and a console line that
// must appear.
struct RateRow {
    const char* what;
    Json answer;
    double balance;
    const char* console;
};

TEST(Mt5AdapterChain, ACurrencyWithoutAPairOnTheTerminalTakesTheServicesRateOrStaysUnconverted) {
    // 10,000 CHF × 1.125 = 11,250. The second row answers "success" but has no USD entry, so the
    // result field alone is not enough to convert; the balance then stays at 10,000 and the
    // console says so.
    const RateRow rows[] = {
        {"the service's rate", Json{{"result", "success"}, {"rates", {{"USD", 1.125}}}}, 11250.0,
         "⚠️  CUENTA MT5 EN CHF - Valores convertidos a USD automáticamente"},
        {"no rate for USD", Json{{"result", "success"}, {"rates", {{"EUR", 0.95}}}}, 10000.0,
         "❌ ERROR: Cuenta MT5 en CHF pero NO se pudo convertir a USD"},
        {"an error answer", Json{{"result", "error"}}, 10000.0, "    Balance: 10,000.00 CHF (SIN CONVERTIR)"},
    };
    for (const RateRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared before the adapter, so the service is still answering while the adapter is
        // destroyed.
        RateService service(row.answer);
        AdapterChain chain(Json{{"profile", "admiral"}, {"account", {{"currency", "CHF"}, {"balance", 10000}}}});
        auto options = chain.options();
        options.exchange_rate_url = service.url();
        MT5Adapter adapter(Json::object(), options);
        ASSERT_TRUE(adapter.connect());
        const auto info = adapter.get_account_info();
        ASSERT_TRUE(info);
        EXPECT_NEAR(row.balance, info->balance, 1e-6);
        EXPECT_TRUE(chain.console_has(row.console));
        // Exactly one request, although both connect() and get_account_info() have run. That holds
        // for the two failed rows too, so a failed lookup is not repeated at once.
        EXPECT_EQ(std::vector<std::string>{"CHF"}, service.asked());
    }
}

TEST(Mt5AdapterChain, AStaleTickGivesNoPriceAfterFiveReads) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    const auto fresh = adapter->get_current_price("AAPL");
    ASSERT_TRUE(fresh);
    // The simulator is addressed by the broker's symbol, AAPL.NAS, while the adapter is asked for
    // AAPL.
    chain.sim.post("/prices", Json{{"symbol", "AAPL.NAS"}, {"bid", 190.0}, {"ask", 190.2}, {"age_seconds", 3600}});
    // Only the difference is checked, so any waiting done while connecting does not count.
    const auto before = chain.clock.slept();
    EXPECT_EQ(std::nullopt, adapter->get_current_price("AAPL"));
    EXPECT_EQ(std::chrono::milliseconds(1600), chain.clock.slept() - before);  // 4 waits of 0.4 s
    chain.sim.post("/prices", Json{{"symbol", "AAPL.NAS"}, {"bid", 190.0}, {"ask", 190.2}});
    // The price is the middle of the quote, (190.0 + 190.2) / 2 = 190.1. A missing price becomes 0
    // and fails the comparison. The fresh tick must be accepted straight after the stale one.
    EXPECT_NEAR(190.1, adapter->get_current_price("AAPL").value_or(0), 1e-9);
    const auto quote = adapter->get_bid_ask("AAPL");
    ASSERT_TRUE(quote);
    EXPECT_DOUBLE_EQ(190.0, quote->first);
}

TEST(Mt5AdapterChain, CandlesComeOldestFirst) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    const auto candles = adapter->get_historical_data("AAPL", "M15", 5);
    ASSERT_TRUE(candles);
    ASSERT_EQ(5u, candles->size());
    for (std::size_t i = 1; i < candles->size(); ++i) {
        // The times are numbers kept as text, so they are converted first; as text, "9" would sort
        // after "10". The strict comparison also rules out two candles with the same time.
        EXPECT_LT(std::stoll((*candles)[i - 1].time), std::stoll((*candles)[i].time));
    }
    EXPECT_TRUE(adapter->get_historical_data("AAPL", "W1", 3));  // an unknown timeframe reads M5
    // An unknown symbol gives no result at all, unlike the unknown timeframe above, which still
    // gives candles.
    EXPECT_EQ(std::nullopt, adapter->get_historical_data("ZZZZ", "M5", 3));
}

TEST(Mt5AdapterChain, FractionalSupportIsAskedOfTheSymbolsStep) {
    // The pepperstone profile trades AAPL in whole lots and the generic one in steps of 0.01, so
    // the same question gets opposite answers.
    AdapterChain whole(Json{{"profile", "pepperstone"}});
    EXPECT_FALSE(whole.connected()->check_broker_supports_fractional());
    AdapterChain fractional(Json{{"profile", "generic"}});
    auto adapter = fractional.connected();
    EXPECT_TRUE(adapter->check_broker_supports_fractional());
    EXPECT_TRUE(adapter->symbol_supports_fractional_volume("MSFT"));
}

TEST(Mt5AdapterChain, TheStopLossOnlyMovesInThePositionsFavour) {
    // Bid and ask are both 100, so the expected stops of 94 and 98 do not depend on which side of
    // the quote is used.
    AdapterChain chain(Json{{"profile", "pepperstone"},
                            {"prices", Json::array({{{"symbol", "AAPL.NAS"}, {"bid", 100.0}, {"ask", 100.0}}})},
                            {"positions", Json::array({{{"symbol", "AAPL.NAS"}, {"type", "buy"}, {"volume", 1},
                                                        {"price_open", 90.0}, {"sl", 95.0}}})}});
    auto adapter = chain.connected();
    // True here means that nothing had to be done, which is why the sends are checked as well. For
    // a long, a new stop has to lie above the present one.
    EXPECT_TRUE(adapter->update_trailing_stop("AAPL", 6.0));  // 94 is below the stop of 95: unchanged
    EXPECT_TRUE(chain.order_sends().empty());
    EXPECT_TRUE(adapter->update_trailing_stop("AAPL", 0.0, 2.0));  // 98
    ASSERT_EQ(1u, chain.order_sends().size());
    EXPECT_NEAR(98.0, chain.state()["positions"][0]["sl"].get<double>(), 1e-9);
    // No MSFT position is held, and that is reported as false, unlike a stop that is merely left
    // where it was.
    EXPECT_FALSE(adapter->update_trailing_stop("MSFT", 1.0));
}

}  // namespace
}  // namespace tandrel::brokers::mt5::testing
