// MT5Adapter's symbols over the whole terminal chain: each broker profile's translation and
// search, suffix discovery with its cache in the configuration file (and a catalogue where too
// few anchors agree), and positions read back as master tickers.
#include <fstream>

#include "adapter_chain.h"
#include "brokers/mt5/symbol_tables.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5::testing {
namespace {

// Every test here builds an AdapterChain from a JSON scenario, takes a connected adapter from it
// and checks the adapter's answers. Where caching matters, the tests also read the configuration
// file or count the simulator's "symbols_get" requests, since a repeated catalogue read is
// otherwise invisible. In this table a row without a symbol means the broker has no such
// instrument.
struct SearchRow {
    const char* profile;
    const char* ticker;
    std::optional<std::string> symbol;
};

TEST(Mt5AdapterSymbols, EachBrokerProfileFindsItsOwnNames) {
    const SearchRow rows[] = {
        {"pepperstone", "AAPL", "AAPL.NAS"}, {"pepperstone", "SPY", "US500"},    {"pepperstone", "JPM", "JPM.NYSE"},
        {"pepperstone", "gold", "XAUUSD"},   {"icmarkets", "TSLA", "#TSLA"},     {"icmarkets", "AMD", "#AMD"},
        {"icmarkets", "NQ", "USTEC"},        {"xm", "AMD", "AMD.US"},            {"xm", "NQ", "US100"},
        {"admiral", "NQ", "[NQ100]"},        {"admiral", "NFLX", "#NFLX"},       {"metaquotes", "EURUSD", "EURUSD"},
        {"metaquotes", "AAPL", "AAPL"},      {"generic", "NQ", "NAS100"},        {"generic", "ZZZZ", std::nullopt},
    };
    for (const SearchRow& row : rows) {
        SCOPED_TRACE(std::string(row.profile) + " " + row.ticker);
        // A new chain and adapter for each row, so no lookup is answered from what an earlier
        // row's adapter had already found.
        AdapterChain chain(Json{{"profile", row.profile}});
        auto adapter = chain.connected();
        EXPECT_EQ(row.symbol, adapter->find_symbol_in_mt5(row.ticker));
        if (row.symbol) {
            const auto info = adapter->get_symbol_info(row.ticker);
            ASSERT_TRUE(info);
            EXPECT_EQ(*row.symbol, info->mt5_symbol);
            // The way back is the reverse map first (where tickers share a symbol, its last row).
            const auto mapped = reverse_symbol(adapter->broker_key(), *row.symbol);
            // The round trip need not return the ticker asked for: on xm, NQ gives US100, and
            // US100 reads back as NDX. A symbol with no reverse row, such as #AMD on icmarkets,
            // must still come back as the upper-case ticker.
            EXPECT_EQ(mapped.value_or(platform::upper(row.ticker)), adapter->reverse_translate_symbol(*row.symbol));
        }
    }
}

// An absent suffix has two meanings, told apart by the cached flag: plain names won the vote
// (cached), or no suffix was accepted (not cached). The votes are compared only for cached rows.
struct DiscoveryRow {
    const char* profile;
    Json extra_symbols;
    std::optional<std::string> suffix;  // detected
    bool cached;
    long long votes;
};

TEST(Mt5AdapterSymbols, SuffixDiscoveryVotesAndCachesPerServer) {
    auto names = [](std::initializer_list<const char*> list) {
        Json out = Json::array();
        for (const char* n : list) out.push_back({{"name", n}, {"bid", 10.0}, {"ask", 10.1}});
        return out;
    };
    const DiscoveryRow rows[] = {
        {"pepperstone", Json::array(), ".NAS", true, 10},
        {"xm", Json::array(), ".US", true, 10},
        {"generic", Json::array(), std::nullopt, true, 10},  // plain names: the empty suffix
        {"icmarkets", Json::array(), std::nullopt, false, 0},  // "#AAPL": a prefix, no anchor gets a suffix
        {"admiral", names({"AAPL.X", "MSFT.X", "NVDA.X", "META.X"}), std::nullopt, false, 0},  // 4 < 5
        {"admiral", names({"AAPL.X", "MSFT.X", "NVDA.X", "META.X", "TSLA.X"}), ".X", true, 5},
    };
    for (const DiscoveryRow& row : rows) {
        SCOPED_TRACE(std::string(row.profile) + " " + row.extra_symbols.dump());
        AdapterChain chain(Json{{"profile", row.profile}, {"symbols", row.extra_symbols}});
        auto adapter = chain.connected();
        EXPECT_EQ(row.suffix, adapter->detected_suffix());
        const std::string server = adapter->server();
        std::ifstream in(chain.config_file());
        // A file that does not exist counts as an empty object, and one that does not parse gives
        // a discarded value instead of throwing, so both read as "not cached".
        const Json file = in ? Json::parse(in, nullptr, false) : Json::object();
        const bool cached = file.contains("mt5_symbol_suffix") && file["mt5_symbol_suffix"].contains(server);
        EXPECT_EQ(row.cached, cached);
        if (cached) {
            const Json entry = file["mt5_symbol_suffix"][server];
            // The file stores the empty suffix as "", while the adapter reports it as no value.
            // The stored entry is what lets the next adapter skip the vote for plain names too.
            EXPECT_EQ(row.suffix.value_or(""), entry["suffix"]);
            EXPECT_EQ(row.votes, entry["votes"]);
            EXPECT_EQ(28, entry["anchors_total"]);
            EXPECT_EQ(adapter->broker_key(), entry["broker_name_guess"]);
            EXPECT_TRUE(entry["detected_at"].get<std::string>().ends_with("+00:00"));
        }
        // The next adapter takes a cached suffix from the file; without one it discovers again.
        const std::size_t catalogue_reads = chain.sim.requests("symbols_get").size();
        auto again = chain.connected();
        EXPECT_EQ(row.suffix, again->detected_suffix());
        // The count was taken before the second adapter connected. A cached row must add no
        // catalogue read; an uncached one adds exactly one.
        EXPECT_EQ(catalogue_reads + (row.cached ? 0 : 1), chain.sim.requests("symbols_get").size());
    }
}

TEST(Mt5AdapterSymbols, TheDiscoveredSuffixFindsTickersOutsideTheMap) {
    // Five anchors ending in .X are just enough for the suffix to be accepted; with four, as in
    // the table above, COIN would have no suffix to be tried with.
    AdapterChain chain(Json{{"profile", "admiral"},
                            {"symbols", Json::array({{{"name", "AAPL.X"}}, {{"name", "MSFT.X"}}, {{"name", "NVDA.X"}},
                                                     {{"name", "META.X"}}, {{"name", "TSLA.X"}}, {{"name", "COIN.X"}}})}});
    auto adapter = chain.connected();
    EXPECT_EQ("COIN.X", adapter->find_symbol_in_mt5("COIN"));
    EXPECT_EQ("AAPL", adapter->reverse_translate_symbol("AAPL.X"));
}

// #AMD has no row in the reverse map, so its ticker comes from the name itself, while USTEC goes
// through the map and becomes NDX.
TEST(Mt5AdapterSymbols, PositionsOfNamesOutsideTheMapReadBackAsTickers) {
    AdapterChain chain(Json{{"profile", "icmarkets"},
                            {"positions", Json::array({{{"symbol", "#AMD"}, {"type", "buy"}, {"volume", 2}, {"price_open", 150.0}},
                                                       {{"symbol", "USTEC"}, {"type", "sell"}, {"volume", 0.5}, {"price_open", 20000.0}}})}});
    auto adapter = chain.connected();
    const auto positions = adapter->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(2u, positions->size());
    EXPECT_EQ("AMD", (*positions)[0].symbol);
    EXPECT_EQ("NDX", (*positions)[1].symbol);
    // The broker keeps a positive volume and a separate direction; the adapter folds both into one
    // signed quantity, so a sell of 0.5 reads as -0.5.
    EXPECT_DOUBLE_EQ(-0.5, (*positions)[1].quantity);
    // A close by the master's ticker reaches the broker's ticket.
    ASSERT_TRUE(adapter->close_position("AMD").success);
    // Only the AMD ticket is gone; the USTEC one must survive the close.
    EXPECT_EQ(1u, chain.state()["positions"].size());
}

TEST(Mt5AdapterSymbols, AvailabilityNamesWhyASymbolCannotTrade) {
    AdapterChain chain(Json{{"profile", "pepperstone"}});
    auto adapter = chain.connected();
    EXPECT_EQ(std::make_pair(true, std::string("AAPL -> AAPL.NAS")), adapter->is_symbol_available("aapl"));
    // TWTR resolves to a symbol that exists but is not enabled for trading, so the message names
    // the broker's symbol. ZZZZ resolves to nothing, so its message names the ticker and the
    // broker.
    EXPECT_EQ(std::make_pair(false, std::string("TWTR.NAS no está habilitado para trading")),
              adapter->is_symbol_available("TWTR"));
    EXPECT_EQ(std::make_pair(false, std::string("Símbolo ZZZZ no disponible en Pepperstone")),
              adapter->is_symbol_available("ZZZZ"));
    // A ticker found missing stays missing: the catalogue is not scanned again.
    const std::size_t reads = chain.sim.requests("symbols_get").size();
    EXPECT_EQ(std::nullopt, adapter->find_symbol_in_mt5("ZZZZ"));
    EXPECT_EQ(reads, chain.sim.requests("symbols_get").size());
    const auto hashed = adapter->list_available_symbols("*.NYSE");
    EXPECT_EQ((std::vector<std::string>{"JPM.NYSE", "KO.NYSE", "WMT.NYSE"}), hashed);
}

}  // namespace
}  // namespace tandrel::brokers::mt5::testing
