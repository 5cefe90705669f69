// The MT5 adapter's pure parts: broker detection, the symbol maps, suffix votes, volumes,
// filling modes, return codes, the configuration record.
#include <gtest/gtest.h>

#include "brokers/mt5/mt5_account.h"
#include "brokers/mt5/mt5_config.h"
#include "brokers/mt5/retcodes.h"
#include "brokers/mt5/suffix_discovery.h"
#include "brokers/mt5/symbol_tables.h"
#include "brokers/mt5/volume_rules.h"
#include "model/broker_errors.h"

namespace tandrel::brokers::mt5 {
namespace {

// These tests call the adapter's helper functions directly with plain values, with no terminal or
// simulator behind them. Most run a table of rows through one function and print the row's input
// on failure, so a new case is usually one more row. An unrecognised or empty server name must
// give "Generic", never an error.
TEST(Mt5Units, TheBrokerKeyComesFromTheServerName) {
    const std::pair<const char*, const char*> rows[] = {
        {"Pepperstone-Demo", "Pepperstone"}, {"ICMarketsSC-Demo", "ICMarkets"}, {"IC Markets-Live", "ICMarkets"},
        {"XMGlobal-MT5", "XM"},              {"MetaQuotes-Demo", "MetaQuotes"}, {"AdmiralMarkets-Demo", "Admiral"},
        {"Broker-Server", "Generic"},        {"", "Generic"},
    };
    for (const auto& [server, broker] : rows) EXPECT_EQ(broker, detect_broker(server)) << server;
}

// Shared by the two tests below: the forward one takes the ticker as input and expects the symbol,
// the reverse one takes the symbol and expects the ticker.
struct TranslationRow {
    const char* broker;
    const char* ticker;
    const char* symbol;
};

TEST(Mt5Units, TranslationUsesTheBrokersMapAndFallsBackToTheTicker) {
    // Two different fallbacks are covered. A broker with its own map returns an unmapped ticker
    // unchanged (MetaQuotes NQ stays NQ), while a broker without a map still translates NQ to
    // NAS100. Lower-case input must find its row too.
    const TranslationRow rows[] = {
        {"Pepperstone", "aapl", "AAPL.NAS"}, {"Pepperstone", "SPY", "US500"},  {"Pepperstone", "OIL", "XTIUSD"},
        {"Pepperstone", "TTWO", "TTWO.NAS"}, {"ICMarkets", "TSLA", "#TSLA"},   {"ICMarkets", "LULU", "LULU"},
        {"XM", "NQ", "US100"},               {"Admiral", "ES", "[SP500]"},     {"Generic", "NASDAQ", "NAS100"},
        {"MetaQuotes", "GOLD", "XAUUSD"},    {"MetaQuotes", "NQ", "NQ"},       {"Unlisted", "NQ", "NAS100"},
    };
    for (const TranslationRow& r : rows) EXPECT_EQ(r.symbol, translate_symbol(r.broker, r.ticker)) << r.broker << " " << r.ticker;
    // Pins the size of the table, so adding or dropping a Pepperstone row means changing this
    // number as well.
    EXPECT_EQ(114u, symbol_rows("Pepperstone").size());
}

TEST(Mt5Units, TheReverseMapTakesTheLastRowOfASharedSymbol) {
    // Several tickers can lead to one symbol, so the order of the map's rows decides the way back:
    // on XM, NQ translates to US100 but US100 returns NDX. Reordering rows that share a symbol
    // changes the ticker reported.
    const TranslationRow rows[] = {
        {"Pepperstone", "NDX", "NAS100"}, {"Pepperstone", "SPY", "US500"}, {"Pepperstone", "DJI", "US30"},
        {"ICMarkets", "NDX", "USTEC"},    {"ICMarkets", "SPX", "US500"},   {"XM", "NDX", "US100"},
        {"XM", "SPX", "US500"},           {"Admiral", "NDX", "[NQ100]"},   {"Admiral", "SPX", "[SP500]"},
        {"Generic", "NASDAQ", "NAS100"},  {"Pepperstone", "AAPL", "AAPL.NAS"},
    };
    for (const TranslationRow& r : rows) {
        EXPECT_EQ(std::optional<std::string>(r.ticker), reverse_symbol(r.broker, r.symbol)) << r.broker << " " << r.symbol;
    }
    // The reverse direction has no fallback map: an unlisted broker translates NQ to NAS100 but
    // gets nothing back for NAS100.
    EXPECT_EQ(std::nullopt, reverse_symbol("Unlisted", "NAS100"));
    EXPECT_EQ(std::nullopt, reverse_symbol("ICMarkets", "#AMD"));
}

TEST(Mt5Units, SuffixListsPerBroker) {
    EXPECT_EQ((std::vector<std::string>{".NAS", ".NYSE", ".US", ""}), broker_suffixes("Pepperstone"));
    EXPECT_EQ((std::vector<std::string>{"#", ".US", ""}), broker_suffixes("ICMarkets"));
    EXPECT_EQ(broker_suffixes("Generic"), broker_suffixes("MetaQuotes"));
    // The same 28 that the adapter writes to the configuration file as anchors_total.
    EXPECT_EQ(28u, suffix_anchors().size());
}

// The votes count the anchors that agree on the winning suffix; found counts the anchors seen with
// any suffix at all, the empty one included.
struct VoteRow {
    const char* what;
    std::vector<std::string> catalogue;
    std::optional<std::string> suffix;
    long long votes, found;
};

TEST(Mt5Units, SuffixVotes) {
    // In the first row five anchors carry .NAS and one carries .US, giving 5 votes of 6 found;
    // EURUSD is no anchor and counts for neither. An anchor votes once, with its shortest
    // remainder, so AAPL.US beats AAPL.NASDAQ. The tie is settled by the anchors' own order, not
    // the catalogue's: MSFT.B is listed first, yet .A wins.
    const VoteRow rows[] = {
        {"five .NAS against one .US",
         {"AAPL.NAS", "MSFT.NAS", "NVDA.NAS", "META.NAS", "TSLA.NAS", "GOOGL.US", "EURUSD"}, ".NAS", 5, 6},
        {"four agree", {"AAPL.X", "MSFT.X", "NVDA.X", "META.X", "AMZN.Y"}, ".X", 4, 5},
        {"only prefixes", {"#AAPL", "#MSFT", "#NVDA", "#META", "#TSLA", "#AMD"}, std::nullopt, 0, 0},
        {"plain names", {"aapl", "msft", "nvda", "meta", "tsla", "amd"}, "", 6, 6},
        {"the shortest remainder of an anchor", {"AAPL.US", "AAPL.NASDAQ", "MSFT.US"}, ".US", 2, 2},
        {"a letter after the anchor is another ticker", {"AMDX", "NETFLIX", "NOWX.US"}, std::nullopt, 0, 0},
        {"a tie goes to the earlier anchor", {"MSFT.B", "AAPL.A"}, ".A", 1, 2},
    };
    for (const VoteRow& r : rows) {
        const SuffixVote v = vote_suffix(r.catalogue);
        // An empty suffix (plain names won) and no suffix (nobody voted) are different results.
        // The vote itself sets no minimum: four agreeing anchors win here, though the adapter does
        // not accept four.
        EXPECT_EQ(r.suffix, v.suffix) << r.what;
        EXPECT_EQ(r.votes, v.votes) << r.what;
        EXPECT_EQ(r.found, v.anchors_found) << r.what;
    }
}

struct VolumeRow {
    double quantity, min, max, step, expected;
};

TEST(Mt5Units, VolumesGoOnTheStepWithinTheLimits) {
    // A quantity halfway between two steps goes to the even one: 2.5 becomes 2, 3.5 becomes 4, and
    // 0.25 on a step of 0.1 is 2.5 steps, so 0.2. Results are then held within the limits: 0.004
    // is raised to the minimum 0.01 and 250 is cut to 100.
    const VolumeRow rows[] = {
        {2.5, 1, 100, 1, 2},      {3.5, 1, 100, 1, 4},           {0.004, 0.01, 100, 0.01, 0.01},
        {1.234, 0.01, 100, 0.01, 1.23}, {250, 1, 100, 1, 100},
        {0.25, 0.1, 50, 0.1, 0.2},      {7, 0.01, 10000, 0.01, 7},
    };
    for (const VolumeRow& r : rows) {
        ::tandrel::mt5::SymbolInfo s;
        s.volume_min = r.min;
        s.volume_max = r.max;
        s.volume_step = r.step;
        EXPECT_DOUBLE_EQ(r.expected, adjust_volume(r.quantity, s)) << r.quantity << " step " << r.step;
    }
    ::tandrel::mt5::SymbolInfo lots;
    lots.volume_min = 1;
    lots.volume_max = 100;
    lots.volume_step = 1;
    // Unlike adjust_volume, this one only rounds down, so it cannot exceed the quantity asked for:
    // 2.9 gives 2. Below the minimum it gives 0 instead of raising 0.9 to 1.
    EXPECT_DOUBLE_EQ(2.0, volume_not_above(2.9, lots));
    EXPECT_DOUBLE_EQ(0.0, volume_not_above(0.9, lots));
}

TEST(Mt5Units, FillingModesFromTheFlagsAndTheirAlternatives) {
    // The argument is a set of bits: 3 holds both 1 and 2, and fill-or-kill is preferred when both
    // are set. With neither bit present, as in 0 and 4, the return mode is used.
    EXPECT_EQ(kFillingFok, filling_from_flags(3));
    EXPECT_EQ(kFillingIoc, filling_from_flags(2));
    EXPECT_EQ(kFillingReturn, filling_from_flags(0));
    EXPECT_EQ(kFillingReturn, filling_from_flags(4));
    // Here 3 is a mode number, not the pair of flags it was above.
    EXPECT_EQ("BOC", filling_name(3));
    EXPECT_EQ("UNKNOWN", filling_name(7));
    // The second argument is the mode to leave out. The rest keep a fixed order, with the return
    // mode last whatever the flags say.
    EXPECT_EQ((std::vector<int>{kFillingFok, kFillingReturn}), filling_alternatives(1, kFillingIoc));
    EXPECT_EQ((std::vector<int>{kFillingIoc, kFillingReturn}), filling_alternatives(3, kFillingFok));
    EXPECT_EQ((std::vector<int>{kFillingFok, kFillingIoc}), filling_alternatives(3, kFillingReturn));
}

struct RetcodeRow {
    int code;
    const char* text;
    model::OrderFailure failure;
};

TEST(Mt5Units, ReturnCodesGiveATextAndAFailureKind) {
    using F = model::OrderFailure;
    // Text and failure kind are looked up separately: 10031 has no text of its own but still
    // counts as not connected, and 10027 falls to rejected. A timeout is outcome_unknown because
    // the order may have been executed, so a caller must not treat it as a refusal.
    const RetcodeRow rows[] = {
        {10004, "Requote", F::temporary},
        {10006, "Request rejected", F::rejected},
        {10009, "Request completed", F::none},
        {10010, "Request completed partially", F::none},
        {10012, "Request timeout", F::outcome_unknown},
        {10014, "Invalid volume", F::rejected},
        {10018, "Market closed", F::rejected},
        {10019, "Insufficient funds", F::rejected},
        {10021, "No quotes", F::temporary},
        {10024, "Too many requests", F::temporary},
        {10030, "Unsupported filling mode", F::rejected},
        {10031, "Unknown error: 10031", F::not_connected},
        {10027, "Unknown error: 10027", F::rejected},
    };
    for (const RetcodeRow& r : rows) {
        EXPECT_EQ(r.text, retcode_message(r.code)) << r.code;
        EXPECT_EQ(r.failure, retcode_failure(r.code)) << r.code;
    }
}

TEST(Mt5Units, TheConfigurationRecordTakesDefaultsAndRefusesWhatCannotBeUsed) {
    const Mt5Config empty = Mt5Config::from_json(nlohmann::json::object());
    EXPECT_EQ(60000, empty.timeout);
    EXPECT_EQ(234000, empty.magic_number);
    EXPECT_FALSE(empty.login);
    // A number written as text is accepted, and a null path is treated like a missing one instead
    // of being refused.
    const Mt5Config set = Mt5Config::from_json(
        {{"timeout", "30000"}, {"magic_number", 7}, {"login", 5001234}, {"server", "X-Demo"}, {"path", nullptr}});
    EXPECT_EQ(30000, set.timeout);
    EXPECT_EQ(7, set.magic_number);
    EXPECT_EQ(5001234, set.login);
    EXPECT_EQ("X-Demo", set.server);
    // Each record has one unusable value: text that is no number, a negative timeout, a fractional
    // magic number and a path that is not text.
    for (const nlohmann::json& bad : {nlohmann::json{{"timeout", "soon"}}, nlohmann::json{{"timeout", -5}},
                                      nlohmann::json{{"magic_number", 1.5}}, nlohmann::json{{"path", 3}}}) {
        EXPECT_THROW(Mt5Config::from_json(bad), model::BrokerConfigError) << bad.dump();
    }
}

TEST(Mt5Units, TicketsGroupByTickerAndDirection) {
    auto ticket = [](const char* symbol, int type, double volume, double open, double current, double profit) {
        ::tandrel::mt5::Position p;
        p.symbol = symbol;
        p.type = type;
        p.volume = volume;
        p.price_open = open;
        p.price_current = current;
        p.profit = profit;
        return p;
    };
    const auto identity = [](const std::string& s) { return s; };
    // The entry price is weighted by volume: (3 x 100 + 2 x 110) / 5 = 104. The current price is
    // the last ticket's 112, not an average, and the profits add up to 37.
    const auto longs = group_positions({ticket("X", 0, 3, 100, 111, 33), ticket("X", 0, 2, 110, 112, 4)}, identity);
    ASSERT_EQ(1u, longs.size());
    EXPECT_DOUBLE_EQ(5.0, longs[0].quantity);
    EXPECT_DOUBLE_EQ(104.0, longs[0].entry_price);
    EXPECT_DOUBLE_EQ(112.0, longs[0].current_price);
    EXPECT_DOUBLE_EQ(37.0, longs[0].unrealized_pnl);
    // Opposite directions of one symbol are not netted: X stays as a long of 1 and a short of -1.
    // Groups come out in the order their first ticket appears.
    const auto both = group_positions({ticket("X", 0, 1, 10, 10, 0), ticket("Y", 0, 1, 5, 5, 0), ticket("X", 1, 1, 10, 10, 0)},
                                      identity);
    ASSERT_EQ(3u, both.size());
    EXPECT_DOUBLE_EQ(1.0, both[0].quantity);
    EXPECT_EQ("Y", both[1].symbol);
    EXPECT_DOUBLE_EQ(-1.0, both[2].quantity);
}

}  // namespace
}  // namespace tandrel::brokers::mt5
