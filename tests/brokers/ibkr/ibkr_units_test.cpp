// The adapter's pure parts: configuration, ports and ids, order building, the translations of
// TWS records, platform detection and the executable search.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "brokers/ibkr/ibkr_config.h"
#include "brokers/ibkr/mapping.h"
#include "brokers/ibkr/order_building.h"
#include "brokers/ibkr/platform_launcher.h"
#include "brokers/ibkr/dedicated_client.h"
#include "model/broker_errors.h"
#include "tws/connection.h"
#include "tws/requests.h"
#include "sim_tws_fixture.h"
#include "test_support.h"

namespace tandrel::brokers::ibkr {
namespace {

namespace fs = std::filesystem;
using model::OrderAction;
using model::OrderType;

TEST(IbkrConfig, DefaultsForMissingNullAndWrongTypes) {
    for (const auto& record : {nlohmann::json::object(), nlohmann::json(nullptr), nlohmann::json("text"),
                               nlohmann::json{{"host", nullptr}, {"port", nullptr}, {"client_id", nullptr},
                                              {"auto_start", "yes"}, {"startup_timeout", 1.5}}}) {
        const IbkrConfig c = IbkrConfig::from_json(record);
        EXPECT_EQ(c.host, "127.0.0.1");
        EXPECT_EQ(c.port, 4002);
        EXPECT_EQ(c.client_id, 1);
        EXPECT_TRUE(c.auto_start);
        EXPECT_EQ(c.startup_timeout, 60);
        EXPECT_FALSE(c.auto_detect);
        EXPECT_TRUE(c.use_emergency_client);
        EXPECT_TRUE(c.use_dedicated_clients);
        EXPECT_EQ(c.ibkr_account_id, "");
    }
    const IbkrConfig c = IbkrConfig::from_json({{"host", "10.0.0.5"}, {"port", 7496}, {"client_id", 7},
                                                {"ibkr_account_id", "U123"}, {"auto_detect", true},
                                                {"use_specialized_clients", false}, {"startup_timeout", 90}});
    EXPECT_EQ(c.host, "10.0.0.5");
    EXPECT_EQ(c.port, 7496);
    EXPECT_EQ(c.client_id, 7);
    EXPECT_EQ(c.ibkr_account_id, "U123");
    EXPECT_TRUE(c.auto_detect);
    EXPECT_FALSE(c.use_dedicated_clients);
    EXPECT_EQ(c.startup_timeout, 90);
}

struct EndpointCase {
    const char* name;
    nlohmann::json record;
    std::string host;
    int port;
    int client_id;
};

class IbkrConfigEndpoint : public ::testing::TestWithParam<EndpointCase> {};

// A number written as text is that number: "27200" must never become 4002.
TEST_P(IbkrConfigEndpoint, NumbersWrittenAsTextAreTheirNumber) {
    const EndpointCase& c = GetParam();
    const IbkrConfig config = IbkrConfig::from_json(c.record);
    EXPECT_EQ(config.host, c.host);
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.client_id, c.client_id);
}

INSTANTIATE_TEST_SUITE_P(
    Records, IbkrConfigEndpoint,
    ::testing::Values(EndpointCase{"port_as_text", {{"port", "27200"}}, "127.0.0.1", 27200, 1},
                      EndpointCase{"port_as_text_with_spaces", {{"port", " 4001 "}}, "127.0.0.1", 4001, 1},
                      EndpointCase{"port_as_whole_float", {{"port", 7497.0}}, "127.0.0.1", 7497, 1},
                      EndpointCase{"client_id_as_text", {{"client_id", "7"}}, "127.0.0.1", 4002, 7},
                      EndpointCase{"client_id_zero", {{"client_id", 0}}, "127.0.0.1", 4002, 0},
                      EndpointCase{"extremes", {{"port", 65535}, {"client_id", kMaxBaseClientId}, {"host", "gw"}},
                                   "gw", 65535, kMaxBaseClientId}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    nlohmann::json record;
    const char* message;
};

class IbkrConfigRefused : public ::testing::TestWithParam<RefusedCase> {};

// Anything else in host, port or client_id stops the adapter with an error naming the key,
// never a default that could point at another gateway.
TEST_P(IbkrConfigRefused, UnusableEndpointKeysAreAConfigurationError) {
    const RefusedCase& c = GetParam();
    try {
        IbkrConfig::from_json(c.record);
        ADD_FAILURE() << "no error for " << c.record.dump();
    } catch (const IbkrConfigError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, IbkrConfigRefused,
    ::testing::Values(
        RefusedCase{"port_text", {{"port", "abc"}},
                    "Configuracion IBKR invalida: 'port' = \"abc\" (debe ser un entero de 1 a 65535)"},
        RefusedCase{"port_zero", {{"port", 0}},
                    "Configuracion IBKR invalida: 'port' = 0 (debe ser un entero de 1 a 65535)"},
        RefusedCase{"port_too_high", {{"port", 70000}},
                    "Configuracion IBKR invalida: 'port' = 70000 (debe ser un entero de 1 a 65535)"},
        RefusedCase{"port_fraction", {{"port", "4001.5"}},
                    "Configuracion IBKR invalida: 'port' = \"4001.5\" (debe ser un entero de 1 a 65535)"},
        RefusedCase{"port_bool", {{"port", true}},
                    "Configuracion IBKR invalida: 'port' = true (debe ser un entero de 1 a 65535)"},
        RefusedCase{"port_list", {{"port", {4001}}},
                    "Configuracion IBKR invalida: 'port' = [4001] (debe ser un entero de 1 a 65535)"},
        RefusedCase{"client_id_negative", {{"client_id", -1}},
                    "Configuracion IBKR invalida: 'client_id' = -1 (debe ser un entero de 0 a 2147483637)"},
        RefusedCase{"client_id_beyond_tws", {{"client_id", 4294967296LL}},
                    "Configuracion IBKR invalida: 'client_id' = 4294967296 (debe ser un entero de 0 a 2147483637)"},
        RefusedCase{"client_id_object", {{"client_id", nlohmann::json::object()}},
                    "Configuracion IBKR invalida: 'client_id' = {} (debe ser un entero de 0 a 2147483637)"},
        RefusedCase{"host_number", {{"host", 5}},
                    "Configuracion IBKR invalida: 'host' = 5 (debe ser un texto no vacio, p. ej. \"127.0.0.1\")"},
        RefusedCase{"host_empty", {{"host", ""}},
                    "Configuracion IBKR invalida: 'host' = \"\" (debe ser un texto no vacio, p. ej. \"127.0.0.1\")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IbkrConfig, PortsModesAndNames) {
    const struct {
        int port;
        model::TradingMode mode;
        const char* name;
    } cases[] = {{4002, model::TradingMode::PAPER, "Paper Gateway"}, {7497, model::TradingMode::PAPER, "Paper TWS"},
                 {4001, model::TradingMode::LIVE, "Live Gateway"},   {7496, model::TradingMode::LIVE, "Live TWS"},
                 {5555, model::TradingMode::LIVE, "Puerto 5555"}};
    for (const auto& c : cases) {
        EXPECT_EQ(trading_mode_for_port(c.port), c.mode) << c.port;
        EXPECT_EQ(port_name(c.port), c.name);
    }
    std::vector<int> order;
    for (const auto& p : known_ports()) order.push_back(p.port);
    EXPECT_EQ(order, (std::vector<int>{4002, 7497, 4001, 7496}));
}

// One trading mode per connection: the four platform ports decide; on any other port the
// account code does (DU/DF paper, any other live), and nothing is decided without one.
TEST(IbkrConfig, TradingModeFromThePortElseFromTheAccount) {
    using model::TradingMode;
    const struct {
        int port;
        const char* account;
        std::optional<TradingMode> mode;
    } cases[] = {
        {4002, "DU1234567", TradingMode::PAPER}, {7497, "", TradingMode::PAPER},
        {4001, "U7654321", TradingMode::LIVE},   {7496, "DU1234567", TradingMode::LIVE},
        {4002, "U7654321", TradingMode::PAPER},  {27200, "DU1234567", TradingMode::PAPER},
        {27200, "df555", TradingMode::PAPER},    {27200, "du9", TradingMode::PAPER},
        {27200, "U7654321", TradingMode::LIVE},  {27200, "F123", TradingMode::LIVE},
        {27200, "D", TradingMode::LIVE},         {27200, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trading_mode_for(c.port, c.account), c.mode) << c.port << " " << c.account;
    }
}

TEST(IbkrConfig, ClientIdsFromTheBase) {
    EXPECT_EQ(dedicated_client_id(1, ClientType::BUY), 2);
    EXPECT_EQ(dedicated_client_id(1, ClientType::SELL), 3);
    EXPECT_EQ(dedicated_client_id(1, ClientType::TRAILING), 4);
    EXPECT_EQ(dedicated_client_id(1, ClientType::CANCEL), 5);
    EXPECT_EQ(dedicated_client_id(1, ClientType::EMERGENCY), 11);
    EXPECT_EQ(dedicated_client_id(20, ClientType::CANCEL), 24);
    EXPECT_EQ(to_text(ClientType::TRAILING), "trailing");
}

model::TradeSignal signal(OrderAction action, double qty, OrderType type = OrderType::MARKET,
                          std::optional<double> ref = std::nullopt, std::optional<double> limit = std::nullopt,
                          std::optional<double> stop = std::nullopt) {
    model::TradeSignal s;
    s.symbol = "AAPL";
    s.action = action;
    s.quantity = qty;
    s.order_type = type;
    s.reference_price = ref;
    s.limit_price = limit;
    s.stop_price = stop;
    return s;
}

TEST(OrderBuilding, TableOfSignals) {
    const double unset = tws::kUnsetDouble;
    const struct {
        const char* what;
        model::TradeSignal in;
        const char* type;
        double quantity;
        double cash;
        double limit;
        double aux;
        const char* tif;
        const char* action;
    } cases[] = {
        {"fractional market buy", signal(OrderAction::BUY, 0.4, OrderType::MARKET, 150.0), "MKT", 0.0, 60.0, unset,
         unset, "DAY", "BUY"},
        {"cash under the minimum", signal(OrderAction::BUY, 0.005, OrderType::MARKET, 150.0), "MKT", 0.0, unset,
         unset, unset, "DAY", "BUY"},
        {"whole float", signal(OrderAction::BUY, 3.0, OrderType::MARKET, 150.0), "MKT", 3.0, unset, unset, unset, "DAY",
         "BUY"},
        {"fractional sell", signal(OrderAction::SELL, 0.4, OrderType::MARKET, 150.0), "MKT", 0.4, unset, unset, unset,
         "DAY", "SELL"},
        {"no reference price", signal(OrderAction::BUY, 2.7, OrderType::MARKET), "MKT", 2.0, unset, unset, unset, "DAY",
         "BUY"},
        {"fractional limit buy", signal(OrderAction::BUY, 0.5, OrderType::LIMIT, std::nullopt, 100.0), "LMT", 0.0,
         50.0, 100.0, unset, "DAY", "BUY"},
        {"limit cash under minimum", signal(OrderAction::BUY, 2.5, OrderType::LIMIT, std::nullopt, 0.3), "LMT", 2.0,
         unset, 0.3, unset, "DAY", "BUY"},
        {"stop", signal(OrderAction::SELL, 5, OrderType::STOP, std::nullopt, std::nullopt, 95.0), "STP", 5.0, unset,
         unset, 95.0, "DAY", "SELL"},
        {"stop limit", signal(OrderAction::BUY, 5, OrderType::STOP_LIMIT), "MKT", 5.0, unset, unset, unset, "DAY", "BUY"},
        {"trailing", signal(OrderAction::SELL, 5, OrderType::TRAILING), "MKT", 5.0, unset, unset, unset, "DAY", "SELL"},
        {"cash rounded to cents", signal(OrderAction::BUY, 0.3333, OrderType::MARKET, 100.0), "MKT", 0.0, 33.33,
         unset, unset, "DAY", "BUY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tws::Order o = build_order(c.in);
        EXPECT_EQ(o.orderType, c.type);
        EXPECT_EQ(o.action, c.action);
        EXPECT_DOUBLE_EQ(o.totalQuantity, c.quantity);
        EXPECT_DOUBLE_EQ(o.cashQty, c.cash);
        EXPECT_DOUBLE_EQ(o.lmtPrice, c.limit);
        EXPECT_DOUBLE_EQ(o.auxPrice, c.aux);
        EXPECT_EQ(o.tif, c.tif);
    }
}

// The time in force of an order as TWS receives it: the field after auxPrice in placeOrder.
std::string encoded_tif(const tws::Order& o) {
    const std::string payload = tws::request::place_order(tws::ServerFeatures(193), 1, stock_contract("AAPL"), o);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = payload.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(payload.substr(start, end - start));
    EXPECT_EQ(fields.at(18), o.orderType);  // the layout this reads: orderType, lmtPrice, auxPrice, tif
    return fields.at(21);
}

TEST(OrderBuilding, EveryOrderGoesOutWithItsTimeInForce) {
    // An order without one draws TWS's notice 10349 and takes whatever preset the TWS has.
    const model::TradeSignal signals[] = {
        signal(OrderAction::BUY, 3, OrderType::MARKET),
        signal(OrderAction::SELL, 0.4, OrderType::MARKET, 150.0),
        signal(OrderAction::BUY, 0.4, OrderType::MARKET, 150.0),
        signal(OrderAction::BUY, 2, OrderType::LIMIT, std::nullopt, 100.0),
        signal(OrderAction::SELL, 5, OrderType::STOP, std::nullopt, std::nullopt, 95.0),
        signal(OrderAction::BUY, 5, OrderType::STOP_LIMIT),
        signal(OrderAction::SELL, 5, OrderType::TRAILING),
    };
    for (const auto& s : signals) EXPECT_EQ(encoded_tif(build_order(s)), "DAY") << model::to_text(s.order_type);
    EXPECT_EQ(encoded_tif(market_order("SELL", 3)), "DAY");
    EXPECT_EQ(encoded_tif(market_order("SELL", 3, "GTC")), "GTC");  // one given on purpose is kept
}

TEST(OrderBuilding, LimitWithoutPriceIsRefusedAndLogsFractionalFallbacks) {
    testing::LogCapture logs;
    EXPECT_THROW(build_order(signal(OrderAction::BUY, 3, OrderType::LIMIT)), std::invalid_argument);
    EXPECT_THROW(build_order(signal(OrderAction::BUY, 0.3, OrderType::LIMIT)), std::invalid_argument);
    build_order(signal(OrderAction::BUY, 0.005, OrderType::MARKET, 150.0));
    EXPECT_TRUE(logs->contains("[IBKR] [FRACTIONAL] cashQty=$0.75 por debajo del minimo de IBKR ($1.00) para AAPL -- "
                               "se cae a orden entera de siempre"));
    build_order(signal(OrderAction::BUY, 0.4, OrderType::MARKET));
    EXPECT_TRUE(logs->contains("[IBKR] [FRACTIONAL] Cantidad fraccionaria sin reference_price para orden MARKET (AAPL)"));
    build_order(signal(OrderAction::BUY, 0.4, OrderType::MARKET, 150.0));
    EXPECT_TRUE(logs->contains("[IBKR] [FRACTIONAL] Orden cashQty=$60.00 (AAPL, ~0.4 acciones estimadas)"));
}

tws::AccountSummaryRow row(std::string account, std::string tag, std::string value, std::string currency) {
    return {std::move(account), std::move(tag), std::move(value), std::move(currency)};
}

TEST(Mapping, AccountCacheRule) {
    const std::vector<tws::AccountSummaryRow> rows = {
        row("DU1", "NetLiquidation", "1000.50", "USD"),   row("DU1", "RealizedPnL", "12.5", "USD"),
        row("DU1", "RealizedPnL", "10.25", "BASE"),       row("DU1", "BuyingPower", "not a number", "USD"),
        row("DU1", "BuyingPower", "4000", "EUR"),         row("DU1", "BuyingPower", "4100", "USD"),
        row("DU2", "NetLiquidation", "999999", "BASE"),   row("DU1", "AccountType", "INDIVIDUAL", ""),
        row("DU1", "UnrealizedPnL", "-3.5", "BASE"),
    };
    const auto cache = account_cache_from_rows(rows, "DU1");
    EXPECT_DOUBLE_EQ(cache.at("NetLiquidation"), 1000.5);
    EXPECT_DOUBLE_EQ(cache.at("RealizedPnL"), 10.25);   // BASE wins over USD
    EXPECT_DOUBLE_EQ(cache.at("BuyingPower"), 4100.0);  // the later row of another currency
    EXPECT_DOUBLE_EQ(cache.at("UnrealizedPnL"), -3.5);
    EXPECT_EQ(cache.count("AccountType"), 0u);
    EXPECT_TRUE(account_cache_from_rows(rows, "").empty());

    const auto info = account_info_from_cache(cache);
    EXPECT_DOUBLE_EQ(info.balance, 1000.5);
    EXPECT_DOUBLE_EQ(info.equity, 1000.5);  // no EquityWithLoanValue: the balance
    EXPECT_DOUBLE_EQ(info.buying_power, 4100.0);
    EXPECT_DOUBLE_EQ(info.margin_used, 0.0);
    EXPECT_DOUBLE_EQ(info.realized_pnl, 10.25);
    EXPECT_DOUBLE_EQ(info.unrealized_pnl, -3.5);
}

TEST(Mapping, PositionsFromPortfolioAndCacheKeepFractionsExact) {
    auto line = [](std::string account, std::string symbol, double pos, double market, double avg, double upnl) {
        tws::PortfolioItem p;
        p.account = std::move(account);
        p.contract.symbol = std::move(symbol);
        p.position = pos;
        p.marketPrice = market;
        p.averageCost = avg;
        p.unrealizedPNL = upnl;
        return p;
    };
    const std::vector<tws::PortfolioItem> lines = {line("DU1", "AAPL", 0.3999, 151.0, 150.0, 0.4),
                                                   line("DU1", "MSFT", 0.0, 400.0, 390.0, 0.0),
                                                   line("DU2", "TSLA", 5, 200.0, 190.0, 50.0),
                                                   line("DU1", "NVDA", -3, 0.0, 120.0, tws::kNaN)};
    const auto positions = positions_from_portfolio(lines, "DU1");
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].symbol, "AAPL");
    EXPECT_DOUBLE_EQ(positions[0].quantity, 0.3999);
    EXPECT_DOUBLE_EQ(positions[0].current_price, 151.0);
    EXPECT_EQ(positions[1].symbol, "NVDA");
    EXPECT_DOUBLE_EQ(positions[1].quantity, -3);
    EXPECT_DOUBLE_EQ(positions[1].current_price, 120.0);  // no market price: the average cost
    EXPECT_DOUBLE_EQ(positions[1].unrealized_pnl, 0.0);

    const std::vector<CachedPosition> cache = {{"DU1", "AAPL", 0.4, 150.0}, {"DU1", "MSFT", 0, 1}, {"DU2", "X", 1, 1}};
    const auto cached = positions_from_cache(cache, "DU1");
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_DOUBLE_EQ(cached[0].quantity, 0.4);
    EXPECT_DOUBLE_EQ(cached[0].entry_price, 150.0);
    EXPECT_DOUBLE_EQ(cached[0].current_price, 150.0);
}

TEST(Mapping, PositionsFollowThePositionStreamAndTakeTheirPricesFromThePortfolio) {
    auto held = [](std::string account, long long con_id, std::string symbol, double pos, double avg) {
        tws::Position p;
        p.account = std::move(account);
        p.contract.conId = con_id;
        p.contract.symbol = std::move(symbol);
        p.position = pos;
        p.avgCost = avg;
        return p;
    };
    auto line = [](long long con_id, std::string symbol, double pos, double market, double upnl, double rpnl) {
        tws::PortfolioItem p;
        p.account = "DU1";
        p.contract.conId = con_id;
        p.contract.symbol = std::move(symbol);
        p.position = pos;
        p.marketPrice = market;
        p.unrealizedPNL = upnl;
        p.realizedPNL = rpnl;
        return p;
    };
    // TWS batches portfolio lines: after a fill the position stream is ahead of them.
    const std::vector<tws::Position> stream = {held("DU1", 1, "AAPL", 6, 150.0), held("DU1", 2, "MSFT", 3, 400.0),
                                               held("DU1", 3, "TSLA", 0, 0.0), held("DU2", 4, "NVDA", 5, 100.0),
                                               held("DU1", 5, "SPY", -2, 500.0)};
    const std::vector<tws::PortfolioItem> lines = {line(1, "AAPL", 10, 160.0, 100.0, 0.0),   // stale: 10 before the sell
                                                   line(3, "TSLA", 4, 250.0, 20.0, 0.0),     // sold out since
                                                   line(5, "SPY", -2, 490.0, 20.0, 5.0)};   // up to date
    struct Expect {
        const char* symbol;
        double quantity, entry, current, unrealized, realized;
    };
    const Expect expected[] = {{"AAPL", 6, 150.0, 160.0, 60.0, 0.0},  // P&L worked out for the 6 held
                               {"MSFT", 3, 400.0, 400.0, 0.0, 0.0},   // no line yet: its cost
                               {"SPY", -2, 500.0, 490.0, 20.0, 5.0}};
    const auto positions = positions_from_streams(stream, lines, "DU1");
    ASSERT_EQ(positions.size(), std::size(expected));
    for (std::size_t i = 0; i < positions.size(); ++i) {
        SCOPED_TRACE(expected[i].symbol);
        EXPECT_EQ(positions[i].symbol, expected[i].symbol);
        EXPECT_DOUBLE_EQ(positions[i].quantity, expected[i].quantity);
        EXPECT_DOUBLE_EQ(positions[i].entry_price, expected[i].entry);
        EXPECT_DOUBLE_EQ(positions[i].current_price, expected[i].current);
        EXPECT_DOUBLE_EQ(positions[i].unrealized_pnl, expected[i].unrealized);
        EXPECT_DOUBLE_EQ(positions[i].realized_pnl, expected[i].realized);
    }
}

TEST(Mapping, OrderStatusTable) {
    using model::OrderStatus;
    const std::pair<const char*, OrderStatus> cases[] = {
        {"PendingSubmit", OrderStatus::PENDING},  {"PreSubmitted", OrderStatus::SUBMITTED},
        {"Submitted", OrderStatus::SUBMITTED},    {"Filled", OrderStatus::FILLED},
        {"Cancelled", OrderStatus::CANCELLED},    {"Inactive", OrderStatus::CANCELLED},
        {"ApiCancelled", OrderStatus::CANCELLED}, {"Rejected", OrderStatus::REJECTED},
        {"PendingCancel", OrderStatus::PENDING},  {"", OrderStatus::PENDING}};
    for (const auto& [text, status] : cases) EXPECT_EQ(map_open_order_status(text), status) << text;
}

TEST(Mapping, PriceFromMarketData) {
    tws::Ticker last_and_close;
    last_and_close.close = 150.0;
    last_and_close.last = 151.2;
    EXPECT_DOUBLE_EQ(*price_from_ticker(last_and_close), 151.2);

    tws::Ticker quote;
    quote.bid = 99.0;
    quote.ask = 101.0;
    EXPECT_DOUBLE_EQ(*price_from_ticker(quote), 100.0);

    tws::Ticker only_close;
    only_close.close = 150.0;
    EXPECT_DOUBLE_EQ(*price_from_ticker(only_close), 150.0);

    tws::Ticker bid_no_ask;
    bid_no_ask.bid = 99.0;
    bid_no_ask.ask = 0.0;
    bid_no_ask.close = 98.0;
    EXPECT_DOUBLE_EQ(*price_from_ticker(bid_no_ask), 98.0);

    tws::Ticker outside;
    outside.bid = 100.0;
    outside.ask = 100.2;
    outside.last = 99.0;  // a trade outside the quote: the midpoint is the market price
    EXPECT_DOUBLE_EQ(*price_from_ticker(outside), 100.1);

    EXPECT_FALSE(price_from_ticker(tws::Ticker{}).has_value());
}

TEST(Mapping, FeedNamesTimeframesAndBarTimes) {
    EXPECT_EQ(feed_name(1), "LIVE");
    EXPECT_EQ(feed_name(2), "FROZEN");
    EXPECT_EQ(feed_name(3), "RETRASADO 15-20min");
    EXPECT_EQ(feed_name(4), "RETRASADO-FROZEN");
    EXPECT_EQ(feed_name(0), "DESCONOCIDO");
    const std::tuple<const char*, const char*, const char*> frames[] = {
        {"M1", "1 min", "1 D"}, {"M5", "5 mins", "2 D"}, {"M15", "15 mins", "5 D"}, {"M30", "30 mins", "10 D"},
        {"H1", "1 hour", "1 M"}, {"H4", "4 hours", "1 M"}, {"D1", "1 day", "1 Y"}};
    for (const auto& [name, bar, duration] : frames) {
        const auto tf = find_timeframe(name);
        ASSERT_TRUE(tf) << name;
        EXPECT_EQ(tf->bar_size, bar);
        EXPECT_EQ(tf->duration, duration);
    }
    EXPECT_FALSE(find_timeframe("W1"));
    EXPECT_EQ(bar_time_seconds("20240105"), 0);
    EXPECT_EQ(bar_time_seconds("1704465000"), 1704465000);
    EXPECT_EQ(bar_time_seconds("20240105 09:30:00 US/Eastern"), 1704465000);
    EXPECT_EQ(bar_time_seconds("20240105  14:30:00 UTC"), 1704465000);
    EXPECT_EQ(bar_time_seconds("garbage"), 0);
    EXPECT_EQ(bar_time_seconds("20240105 09:30:00 Not/AZone"), 0);
    EXPECT_DOUBLE_EQ(round2(0.125), 0.12);  // as Python rounds the binary value
    EXPECT_DOUBLE_EQ(round2(60.004), 60.0);
}

platform::ProcessInfo process(int pid, std::string name, std::string exe, std::vector<std::string> args) {
    return {pid, std::move(name), std::move(exe), std::move(args)};
}

TEST(PlatformDetection, KeywordsByPortAndTheJavaRule) {
    const auto gateway_java =
        process(10, "java", "/usr/lib/jvm/bin/java", {"java", "-cp", "/home/u/Jts/ibgateway/1019/jars/*", "ibgateway.GWClient"});
    const auto plain_java = process(11, "java", "/usr/bin/java", {"java", "-jar", "other.jar"});
    const auto tws_named = process(12, "tws", "/home/u/Jts/tws", {"tws"});
    const auto jts_tool = process(13, "launcher", "/opt/jts/launcher", {});

    EXPECT_EQ(find_platform_process({plain_java, gateway_java}, 4002)->pid, 10);
    EXPECT_FALSE(find_platform_process({plain_java, tws_named}, 4001));
    EXPECT_EQ(find_platform_process({plain_java, tws_named}, 7497)->pid, 12);
    EXPECT_FALSE(find_platform_process({gateway_java}, 7496));
    EXPECT_EQ(find_platform_process({jts_tool}, 5555)->pid, 13);
    EXPECT_FALSE(find_platform_process({plain_java}, 5555));
    EXPECT_EQ(platform_keywords(5555).name, "IB Gateway/TWS");

    testing::LogCapture logs;
    PlatformLauncher launcher("127.0.0.1", 4002, 60);
    launcher.set_process_source([&] { return std::vector<platform::ProcessInfo>{plain_java, gateway_java}; });
    EXPECT_TRUE(launcher.is_broker_running());
    EXPECT_TRUE(logs->contains(" IB Gateway ya corriendo: java (PID: 10)"));
    launcher.set_process_source([&] { return std::vector<platform::ProcessInfo>{plain_java}; });
    EXPECT_FALSE(launcher.is_broker_running());
    EXPECT_TRUE(logs->contains("  IB Gateway no esta corriendo"));
    launcher.set_process_source([]() -> std::vector<platform::ProcessInfo> { throw std::runtime_error("no /proc"); });
    EXPECT_FALSE(launcher.is_broker_running());
    EXPECT_TRUE(logs->contains("Error verificando proceso IB: no /proc"));
}

class ExecutableSearch : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tandrel-ibkr-search-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path file(const fs::path& relative, bool executable = true) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), executable ? 0755 : 0644);
        return p;
    }
    fs::path root_;
};

TEST_F(ExecutableSearch, VersionFoldersInNumericOrder) {
    file("Jts/ibgateway/9/ibgateway");
    const auto ten = file("Jts/ibgateway/10/bin/ibgateway");
    file("Jts/ibgateway/latest/ibgateway");
    file("Jts/ibgateway/ibgateway");  // not in a version folder: not searched
    EXPECT_EQ(search_executable({root_ / "Jts/ibgateway"}), ten);
    fs::remove(ten);
    EXPECT_EQ(search_executable({root_ / "Jts/ibgateway"}), root_ / "Jts/ibgateway/9/ibgateway");
    fs::remove(root_ / "Jts/ibgateway/9/ibgateway");
    EXPECT_FALSE(search_executable({root_ / "Jts/ibgateway"}));  // "latest" is never searched
}

TEST_F(ExecutableSearch, FileNamesInOrderExecutablesOnlyAndPlainFolders) {
    file("Jts/tws/1030/tws");
    file("Jts/tws/1030/deep/ibgateway.exe", false);  // .exe counts without an executable bit
    EXPECT_EQ(search_executable({root_ / "Jts/tws"}), root_ / "Jts/tws/1030/deep/ibgateway.exe");

    file("IB Gateway/a/b/ibgateway", false);  // not executable
    const auto found = file("IB Gateway/c/tws");
    EXPECT_EQ(search_executable({root_ / "missing", root_ / "IB Gateway"}), found);

    testing::LogCapture logs;
    PlatformLauncher launcher("127.0.0.1", 4002, 60);
    launcher.set_search_paths({root_ / "nothing here"});
    EXPECT_FALSE(launcher.find_gateway_executable());
    EXPECT_TRUE(logs->contains(" Buscando ejecutable de IB Gateway/TWS..."));
    launcher.set_process_source([] { return std::vector<platform::ProcessInfo>{}; });
    EXPECT_FALSE(launcher.start_broker_platform());
    EXPECT_TRUE(logs->contains(" No se encontro ejecutable de IB Gateway/TWS"));
}

// IB Gateway's window is brought forward 8 seconds after the gateway was started; TWS's ports
// and a launcher without window activation skip the step.
TEST_F(ExecutableSearch, AStartedGatewayHasItsWindowBroughtForwardAfterEightSeconds) {
    file("Jts/ibgateway/1030/ibgateway");
    platform::ManualClock clock(platform::WallTime{}, /*auto_advance=*/true);
    platform::ScopedClock scoped(clock);
    struct Case {
        int port;
        bool with_window;
        int expected_calls;
    };
    for (const Case c : {Case{4002, true, 1}, Case{4001, true, 1}, Case{7497, true, 0}, Case{4002, false, 0}}) {
        testing::LogCapture logs;
        PlatformLauncher launcher("127.0.0.1", c.port, 0);
        launcher.set_search_paths({root_ / "Jts/ibgateway"});
        launcher.set_process_source([] { return std::vector<platform::ProcessInfo>{}; });
        int calls = 0;
        platform::SteadyTime called_at{};
        const auto started = clock.now_steady();
        if (c.with_window) {
            launcher.set_window_activation([&] {
                ++calls;
                called_at = clock.now_steady();
                return true;
            });
        }
        EXPECT_FALSE(launcher.start_broker_platform());  // no port answers within the 0 s time-out
        EXPECT_EQ(calls, c.expected_calls) << c.port;
        if (c.expected_calls == 1) {
            EXPECT_EQ(called_at - started, std::chrono::seconds(8)) << c.port;
            EXPECT_TRUE(logs->contains(" Ventana IB Gateway traida al frente")) << c.port;
        }
    }
}

TEST(DedicatedClientUnit, ExecuteWithoutConnectionRaisesAtOnceAndAFailedStartIsReported) {
    testing::LogCapture logs;
    DedicatedClient never_started("127.0.0.1", testing::closed_port(), 2, ClientType::BUY);
    bool ran = false;
    try {
        never_started.execute<int>([&](tws::Connection&) {
            ran = true;
            return 1;
        });
        FAIL() << "no error";
    } catch (const model::BrokerConnectionError& e) {
        EXPECT_STREQ(e.what(), "Cliente buy no conectado");
    }
    EXPECT_FALSE(ran);

    DedicatedClient refused("127.0.0.1", testing::closed_port(), 3, ClientType::SELL);
    EXPECT_FALSE(refused.start());
    EXPECT_FALSE(refused.is_connected());
    EXPECT_TRUE(logs->contains("[IBKR-sell] Error conectando:"));
    EXPECT_TRUE(logs->contains("[IBKR-sell]  Timeout conectando cliente 3"));
    refused.stop();
    EXPECT_TRUE(logs->contains("[IBKR-sell] Cliente 3 detenido"));
}

}  // namespace
}  // namespace tandrel::brokers::ibkr
