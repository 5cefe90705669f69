#include "profiles.h"

#include <cmath>
#include <functional>

namespace tandrel::sim::mt5 {

double Symbol::point() const { return std::pow(10.0, -digits); }

namespace {

struct Price {
    const char* ticker;
    double mid;
    const char* description;
};

// Share CFDs every profile lists, under the broker's own name for them.
constexpr Price kStocks[] = {
    {"AAPL", 190.0, "Apple Inc"},        {"MSFT", 410.0, "Microsoft Corp"},
    {"GOOGL", 140.0, "Alphabet Inc"},    {"AMZN", 175.0, "Amazon.com Inc"},
    {"NVDA", 880.0, "NVIDIA Corp"},      {"META", 480.0, "Meta Platforms Inc"},
    {"TSLA", 175.0, "Tesla Inc"},        {"AMD", 160.0, "Advanced Micro Devices"},
    {"NFLX", 610.0, "Netflix Inc"},      {"COST", 720.0, "Costco Wholesale Corp"},
};

Symbol make(const std::string& name, const std::string& description, double mid, int digits,
            double spread, const std::string& path) {
    Symbol s;
    s.name = name;
    s.description = description;
    s.path = path + "\\" + name;
    s.digits = digits;
    const double half = spread / 2.0;
    const double scale = std::pow(10.0, digits);
    s.bid = std::round((mid - half) * scale) / scale;
    s.ask = std::round((mid + half) * scale) / scale;
    return s;
}

Symbol share(const std::string& name, const Price& p, int filling, double step) {
    Symbol s = make(name, p.description, p.mid, 2, 0.02, "Shares");
    s.filling_mode = filling;
    s.volume_min = step;
    s.volume_step = step;
    s.volume_max = 10000.0;
    s.margin_rate = 0.2;
    return s;
}

Symbol index_cfd(const std::string& name, const std::string& description, double mid, int filling, double step) {
    Symbol s = make(name, description, mid, 1, 1.0, "Indices");
    s.filling_mode = filling;
    s.volume_min = step;
    s.volume_step = step;
    s.volume_max = 500.0;
    s.margin_rate = 0.05;
    return s;
}

Symbol forex(const std::string& name, double mid, int filling) {
    const bool yen = name.find("JPY") != std::string::npos;
    Symbol s = make(name, name.substr(0, 3) + " vs " + name.substr(3), mid, yen ? 3 : 5, yen ? 0.01 : 0.0001, "Forex");
    s.currency_base = name.substr(0, 3);
    s.currency_profit = name.substr(3, 3);
    s.currency_margin = s.currency_base;
    s.filling_mode = filling;
    s.contract_size = 100000.0;
    s.volume_max = 500.0;
    s.trade_exemode = mql::kExecInstant;
    s.stops_level = 10;
    return s;
}

Symbol metal(const std::string& name, const std::string& description, double mid, double contract, int filling) {
    Symbol s = make(name, description, mid, 2, 0.2, "Metals");
    s.filling_mode = filling;
    s.contract_size = contract;
    s.volume_max = 100.0;
    return s;
}

// The shares of the catalogue named by `name_of`, with one close-only and one disabled share.
void add_shares(std::vector<Symbol>& out, const std::function<std::string(const std::string&)>& name_of,
                int filling, double step) {
    for (const Price& p : kStocks) out.push_back(share(name_of(p.ticker), p, filling, step));
    Symbol close_only = share(name_of("GME"), {"GME", 15.0, "GameStop Corp"}, filling, step);
    close_only.trade_mode = mql::kTradeCloseOnly;
    out.push_back(close_only);
    Symbol disabled = share(name_of("TWTR"), {"TWTR", 53.0, "Twitter Inc (delisted)"}, filling, step);
    disabled.trade_mode = mql::kTradeDisabled;
    disabled.ticks = false;
    out.push_back(disabled);
}

void add_forex(std::vector<Symbol>& out, int filling, const std::vector<std::string>& pairs) {
    static const std::map<std::string, double> mids = {
        {"EURUSD", 1.085}, {"GBPUSD", 1.265}, {"USDJPY", 151.5}, {"USDCHF", 0.905}, {"AUDUSD", 0.655},
        {"USDCAD", 1.355}, {"NZDUSD", 0.605}, {"EURGBP", 0.858}, {"EURJPY", 164.4}, {"GBPJPY", 191.6}};
    for (const std::string& pair : pairs) out.push_back(forex(pair, mids.at(pair), filling));
}

Profile metaquotes() {
    Profile p{"metaquotes", "MetaQuotes-Demo", "MetaQuotes Ltd.", {}};
    const int filling = mql::kFlagFok | mql::kFlagIoc;
    add_forex(p.symbols, filling, {"EURUSD", "GBPUSD", "USDJPY", "USDCHF", "AUDUSD", "USDCAD", "NZDUSD",
                                   "EURGBP", "EURJPY", "GBPJPY"});
    p.symbols.push_back(metal("XAUUSD", "Gold vs US Dollar", 2300.0, 100.0, filling));
    p.symbols.push_back(metal("XAGUSD", "Silver vs US Dollar", 27.0, 5000.0, filling));
    // Exchange-traded shares: whole lots, filled by the exchange (RETURN) as well.
    add_shares(p.symbols, [](const std::string& t) { return t; }, filling, 1.0);
    for (Symbol& s : p.symbols) {
        if (s.path.rfind("Shares", 0) == 0) s.trade_exemode = mql::kExecExchange;
    }
    return p;
}

Profile pepperstone() {
    Profile p{"pepperstone", "Pepperstone-Demo", "Pepperstone Group Limited", {}};
    const int filling = mql::kFlagFok;
    add_shares(p.symbols, [](const std::string& t) { return t + ".NAS"; }, filling, 1.0);
    for (const Price& q : {Price{"JPM", 195.0, "JPMorgan Chase & Co"}, Price{"KO", 60.0, "Coca-Cola Co"},
                           Price{"WMT", 60.0, "Walmart Inc"}}) {
        p.symbols.push_back(share(std::string(q.ticker) + ".NYSE", q, filling, 1.0));
    }
    p.symbols.push_back(index_cfd("NAS100", "US Tech 100 Index", 18000.0, filling, 0.1));
    p.symbols.push_back(index_cfd("US500", "US 500 Index", 5100.0, filling, 0.1));
    p.symbols.push_back(index_cfd("US30", "Wall Street 30 Index", 39000.0, filling, 0.1));
    p.symbols.push_back(index_cfd("US2000", "US Small Cap 2000", 2050.0, filling, 0.1));
    p.symbols.push_back(metal("XAUUSD", "Gold vs US Dollar", 2300.0, 100.0, filling));
    p.symbols.push_back(metal("XAGUSD", "Silver vs US Dollar", 27.0, 5000.0, filling));
    p.symbols.push_back(metal("XTIUSD", "WTI Crude Oil", 80.0, 1000.0, filling));
    add_forex(p.symbols, filling, {"EURUSD", "GBPUSD", "USDJPY"});
    for (Symbol& s : p.symbols) s.trade_exemode = mql::kExecMarket;
    return p;
}

Profile icmarkets() {
    Profile p{"icmarkets", "ICMarketsSC-Demo", "Raw Trading Ltd", {}};
    const int filling = mql::kFlagIoc;
    add_shares(p.symbols, [](const std::string& t) { return "#" + t; }, filling, 1.0);
    p.symbols.push_back(index_cfd("USTEC", "US Tech 100 Index", 18000.0, filling, 0.01));
    p.symbols.push_back(index_cfd("US500", "US 500 Index", 5100.0, filling, 0.01));
    p.symbols.push_back(index_cfd("US30", "Wall Street 30", 39000.0, filling, 0.01));
    p.symbols.push_back(metal("XAUUSD", "Gold vs US Dollar", 2300.0, 100.0, filling));
    p.symbols.push_back(metal("XAGUSD", "Silver vs US Dollar", 27.0, 5000.0, filling));
    add_forex(p.symbols, filling, {"EURUSD", "GBPUSD", "USDJPY"});
    for (Symbol& s : p.symbols) s.trade_exemode = mql::kExecMarket;
    return p;
}

Profile xm() {
    Profile p{"xm", "XMGlobal-MT5", "XM Global Limited", {}};
    const int filling = mql::kFlagFok | mql::kFlagIoc;
    add_shares(p.symbols, [](const std::string& t) { return t + ".US"; }, filling, 1.0);
    p.symbols.push_back(index_cfd("US100", "US Tech 100", 18000.0, filling, 0.1));
    p.symbols.push_back(index_cfd("US500", "US 500", 5100.0, filling, 0.1));
    p.symbols.push_back(index_cfd("US30", "US 30", 39000.0, filling, 0.1));
    p.symbols.push_back(metal("GOLD", "Gold", 2300.0, 100.0, filling));
    p.symbols.push_back(metal("SILVER", "Silver", 27.0, 5000.0, filling));
    add_forex(p.symbols, filling, {"EURUSD", "GBPUSD"});
    return p;
}

Profile admiral() {
    Profile p{"admiral", "AdmiralMarkets-Demo", "Admiral Markets Group AS", {}};
    const int filling = mql::kFlagFok;
    add_shares(p.symbols, [](const std::string& t) { return "#" + t; }, filling, 1.0);
    p.symbols.push_back(index_cfd("[NQ100]", "Nasdaq 100 Index", 18000.0, filling, 0.1));
    p.symbols.push_back(index_cfd("[SP500]", "S&P 500 Index", 5100.0, filling, 0.1));
    p.symbols.push_back(index_cfd("[DJI30]", "Dow Jones 30 Index", 39000.0, filling, 0.1));
    p.symbols.push_back(metal("GOLD", "Gold", 2300.0, 100.0, filling));
    add_forex(p.symbols, filling, {"EURUSD", "GBPUSD"});
    for (Symbol& s : p.symbols) s.trade_exemode = mql::kExecMarket;
    return p;
}

Profile generic() {
    Profile p{"generic", "Broker-Server", "Generic Broker Ltd", {}};
    const int filling = mql::kFlagFok | mql::kFlagIoc;
    add_shares(p.symbols, [](const std::string& t) { return t; }, filling, 0.01);
    p.symbols.push_back(index_cfd("NAS100", "Nasdaq 100", 18000.0, filling, 0.01));
    p.symbols.push_back(index_cfd("US500", "S&P 500", 5100.0, filling, 0.01));
    p.symbols.push_back(index_cfd("US30", "Dow Jones 30", 39000.0, filling, 0.01));
    p.symbols.push_back(metal("XAUUSD", "Gold", 2300.0, 100.0, filling));
    add_forex(p.symbols, filling, {"EURUSD", "GBPUSD", "USDJPY"});
    return p;
}

}  // namespace

std::vector<std::string> profile_keys() { return {"metaquotes", "pepperstone", "icmarkets", "xm", "admiral", "generic"}; }

std::optional<Profile> find_profile(const std::string& key) {
    if (key == "metaquotes") return metaquotes();
    if (key == "pepperstone") return pepperstone();
    if (key == "icmarkets") return icmarkets();
    if (key == "xm") return xm();
    if (key == "admiral") return admiral();
    if (key == "generic") return generic();
    return std::nullopt;
}

}  // namespace tandrel::sim::mt5
