/*
 * Turns a trade server's name into a broker key and looks that key up in tables written into the
 * code: ticker to broker symbol, the way back, and share suffixes. The reverse maps are derived
 * from the forward rows, so editing a row changes both directions. Fallbacks differ: translation
 * and suffixes use the Generic entry for an unknown key, while the raw rows come back empty and
 * the reverse lookup gives no value. Each table is built on first use and constant afterwards, so
 * returned references last and concurrent readers need no lock.
 */
#include "brokers/mt5/symbol_tables.h"

#include <map>
#include <sstream>

#include "platform/text.h"

namespace tandrel::brokers::mt5 {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

void same(Rows& rows, std::initializer_list<const char*> tickers) {
    for (const char* t : tickers) rows.emplace_back(t, t);
}
// The order of tickers sharing a symbol matters, because the reverse map keeps the last one:
// Pepperstone's NAS100 goes back to NDX, not to NQ.
void to(Rows& rows, std::initializer_list<const char*> tickers, const char* symbol) {
    for (const char* t : tickers) rows.emplace_back(t, symbol);
}

Rows pepperstone_rows() {
    Rows r;
    to(r, {"NQ", "NASDAQ", "NDX"}, "NAS100");
    to(r, {"ES", "SPX", "SPY"}, "US500");
    to(r, {"YM", "DJI"}, "US30");
    to(r, {"RTY"}, "US2000");
    same(r, {"EURUSD", "GBPUSD", "USDJPY"});
    to(r, {"GOLD"}, "XAUUSD");
    to(r, {"SILVER"}, "XAGUSD");
    to(r, {"OIL"}, "XTIUSD");
    std::istringstream stocks(
        "AAPL MSFT GOOGL GOOG AMZN NVDA META TSLA AMD NFLX ADBE CRM INTC QCOM AVGO TXN MU AMAT LRCX KLAC "
        "MRVL MCHP ON SWKS MPWR NXPI ADI ASML ORCL NOW INTU PANW CRWD SNOW DDOG ZS NET MDB TEAM WDAY OKTA "
        "DOCU ZM TWLO U COST WMT TGT HD LOW LULU NKE SBUX MCD PEP KO ODFL FDX UPS UBER LYFT DAL UAL LUV "
        "MRNA BNTX REGN VRTX GILD BIIB ILMN ISRG DXCM ALGN IDXX PYPL SQ COIN HOOD AFRM SOFI RIVN LCID ENPH "
        "SEDG FSLR CMCSA TMUS VZ T CHTR ARM PLTR ABNB BKNG EXPE MAR EA TTWO");
    // The adjacent literals above join into one string, so each line but the last needs its
    // trailing space; without it KLAC and MRVL would be read as one ticker. AAPL becomes AAPL.NAS.
    for (std::string t; stocks >> t;) r.emplace_back(t, t + ".NAS");
    return r;
}

const std::map<std::string, Rows, std::less<>>& maps() {
    static const std::map<std::string, Rows, std::less<>> all = [] {
        std::map<std::string, Rows, std::less<>> m;
        Rows mq;
        same(mq, {"EURUSD", "GBPUSD", "USDJPY", "USDCHF", "AUDUSD", "USDCAD", "NZDUSD", "EURGBP", "EURJPY", "GBPJPY"});
        to(mq, {"GOLD"}, "XAUUSD");
        to(mq, {"SILVER"}, "XAGUSD");
        m["MetaQuotes"] = mq;

        Rows ic;
        to(ic, {"NQ", "NASDAQ", "NDX"}, "USTEC");
        to(ic, {"ES", "SPX"}, "US500");
        to(ic, {"YM", "DJI"}, "US30");
        for (const char* t : {"AAPL", "MSFT", "GOOGL", "AMZN", "NVDA", "META", "TSLA"}) {
            ic.emplace_back(t, std::string("#") + t);
        }
        same(ic, {"EURUSD", "GBPUSD", "USDJPY"});
        to(ic, {"GOLD"}, "XAUUSD");
        to(ic, {"SILVER"}, "XAGUSD");
        m["ICMarkets"] = ic;

        Rows xm;
        to(xm, {"NQ", "NASDAQ", "NDX"}, "US100");
        to(xm, {"ES", "SPX"}, "US500");
        to(xm, {"YM"}, "US30");
        same(xm, {"EURUSD", "GBPUSD", "GOLD", "SILVER"});
        m["XM"] = xm;

        Rows ad;
        to(ad, {"NQ", "NASDAQ", "NDX"}, "[NQ100]");
        to(ad, {"ES", "SPX"}, "[SP500]");
        to(ad, {"YM"}, "[DJI30]");
        to(ad, {"AAPL"}, "#AAPL");
        to(ad, {"MSFT"}, "#MSFT");
        same(ad, {"EURUSD", "GBPUSD", "GOLD"});
        m["Admiral"] = ad;

        Rows gen;
        to(gen, {"NQ", "NASDAQ"}, "NAS100");
        to(gen, {"ES"}, "US500");
        to(gen, {"YM"}, "US30");
        to(gen, {"GOLD"}, "XAUUSD");
        m["Generic"] = gen;

        m["Pepperstone"] = pepperstone_rows();
        return m;
    }();
    return all;
}

// Building this calls maps(), which creates the forward rows first if they do not exist yet. The
// std::less<> comparator lets a string_view be looked up without making a string.
const std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>& reverse_maps() {
    static const auto all = [] {
        std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> m;
        for (const auto& [broker, rows] : maps()) {
            auto& reverse = m[broker];
            for (const auto& [ticker, symbol] : rows) reverse[symbol] = ticker;  // the last row wins
        }
        return m;
    }();
    return all;
}

}  // namespace

// The first hit decides, and "xm" matches anywhere in the lower-cased name, so the longer names
// tested before it take precedence. The returned spelling must equal a key of maps(), since
// lookups there are case-sensitive.
std::string detect_broker(std::string_view server) {
    const std::string s = platform::lower(server);
    if (s.find("metaquotes") != std::string::npos) return "MetaQuotes";
    if (s.find("pepperstone") != std::string::npos) return "Pepperstone";
    if (s.find("icmarkets") != std::string::npos || s.find("ic markets") != std::string::npos) return "ICMarkets";
    if (s.find("xm") != std::string::npos) return "XM";
    if (s.find("admiral") != std::string::npos) return "Admiral";
    return kGenericBroker;
}

const std::vector<std::pair<std::string, std::string>>& symbol_rows(std::string_view broker_key) {
    // Static, so the reference returned for an unknown key outlives the call.
    static const Rows none;
    const auto it = maps().find(broker_key);
    return it == maps().end() ? none : it->second;
}

// Scans the rows in order and takes the first match: "nq" under ICMarkets is upper-cased to NQ and
// gives USTEC. The Generic rows stand in only for an unknown key, not for a ticker that a known
// broker lacks.
std::string translate_symbol(std::string_view broker_key, std::string_view ticker) {
    const std::string upper = platform::upper(ticker);
    auto it = maps().find(broker_key);
    if (it == maps().end()) it = maps().find(std::string_view(kGenericBroker));
    // The iterator is used unchecked here, which relies on maps() keeping its Generic entry.
    for (const auto& [t, symbol] : it->second) {
        if (t == upper) return symbol;
    }
    return upper;
}

// The symbol is compared exactly as given: under ICMarkets "USTEC" gives NDX, while "ustec"
// misses.
std::optional<std::string> reverse_symbol(std::string_view broker_key, std::string_view broker_symbol) {
    const auto it = reverse_maps().find(broker_key);
    if (it == reverse_maps().end()) return std::nullopt;
    const auto hit = it->second.find(broker_symbol);
    if (hit == it->second.end()) return std::nullopt;
    return hit->second;
}

const std::vector<std::string>& broker_suffixes(std::string_view broker_key) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> lists = {
        {"Pepperstone", {".NAS", ".NYSE", ".US", ""}},
        {"ICMarkets", {"#", ".US", ""}},
        {"XM", {".US", ""}},
        {"Admiral", {".US", ""}},
        {"Generic", {".NAS", ".NYSE", ".US", "#", ""}},
    };
    const auto it = lists.find(broker_key);
    // MetaQuotes has rows but no suffix list, so it takes this fallback; at() would throw if the
    // Generic list were removed.
    return it == lists.end() ? lists.at("Generic") : it->second;
}

const std::vector<std::string>& suffix_anchors() {
    static const std::vector<std::string> anchors = {
        "AAPL", "MSFT", "GOOGL", "AMZN", "NVDA", "META", "TSLA", "AMD",  "NFLX", "ADBE",
        "CRM",  "INTC", "QCOM",  "AVGO", "ORCL", "NOW",  "INTU", "PANW", "CRWD", "SNOW",
        "DDOG", "ZS",   "NET",   "MDB",  "TEAM", "COST", "WMT",  "SBUX"};
    return anchors;
}

}  // namespace tandrel::brokers::mt5
