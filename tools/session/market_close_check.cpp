#include "session/market_close_check.h"

#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "session/trading_session.h"

namespace tandrel::tools {

namespace {

// "20261218 20:57:31 UTC" -> Unix milliseconds (0 when it does not read).
long long tws_stamp_to_ms(const std::string& text) {
    if (text.size() < 17) return 0;
    try {
        return iso_to_ms(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + "T" + text.substr(9, 8));
    } catch (...) {
        return 0;
    }
}

long long tws_now_ms(const JsonHttp& tws) { return tws.get_ok("/clock").value("unix_ms", 0LL); }

long long wave_at(const Scenario& scenario, const char* key) {
    return iso_to_ms(scenario.market_close.value(key, std::string()));
}

std::string close_quantity_text(double q) { return q == std::floor(q) ? fmt::format("{:.0f}", q) : fmt::format("{}", q); }

std::string describe(const CloseOrder& o) {
    return fmt::format("{} {} {} -> {} {}", o.action, close_quantity_text(o.quantity), o.symbol, o.status, close_quantity_text(o.filled));
}

// Orders per symbol.
std::map<std::string, std::vector<CloseOrder>> by_symbol(const std::vector<CloseOrder>& orders) {
    std::map<std::string, std::vector<CloseOrder>> out;
    for (const auto& o : orders) out[o.symbol].push_back(o);
    return out;
}

bool same_quantity(double a, double b) { return std::fabs(a - b) <= 1e-6; }

}  // namespace

bool play_market_close(TradingSession& session, Millis deadline) {
    const Scenario& scenario = session.scenario();
    const JsonHttp& tws = session.tws().control();
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    const auto wait_until_tws_time = [&](long long ms) {
        while (tws_now_ms(tws) < ms) {
            if (std::chrono::steady_clock::now() > give_up || !session.client().running()) return false;
            std::this_thread::sleep_for(Millis(200));
        }
        return true;
    };
    const double ratio = scenario.market_close.value("first_wave_fill_ratio", 1.0);
    if (ratio < 1.0) tws.post_ok("/faults/partial", Json{{"ratio", ratio}, {"count", -1}});
    // The first wave has run a minute after it began; full fills again for the second.
    if (!wait_until_tws_time(wave_at(scenario, "first_wave_at") + 60000)) return false;
    if (ratio < 1.0) tws.post_ok("/faults/partial", Json{{"ratio", 1.0}, {"count", 0}});
    while (session.server().control().get_ok("/records/daily_summaries").value("records", Json::array()).empty()) {
        if (std::chrono::steady_clock::now() > give_up || !session.client().running()) return false;
        std::this_thread::sleep_for(Millis(500));
    }
    return true;
}

MarketCloseReadback read_market_close(const Scenario& scenario, const JsonHttp& server, const JsonHttp& tws,
                                      const std::string& master_token) {
    MarketCloseReadback r;
    const long long first = wave_at(scenario, "first_wave_at");
    const long long second = wave_at(scenario, "second_wave_at");
    for (const Json& e : tws.get_ok("/orders")) {
        const Json order = e.value("order", Json::object());
        const Json state = e.value("state", Json::object());
        CloseOrder o;
        o.symbol = order.value("symbol", "");
        o.action = order.value("action", "");
        o.quantity = order.value("totalQuantity", 0.0);
        o.status = state.value("status", e.value("outcome", ""));
        o.filled = state.value("filled", 0.0);
        o.time_ms = tws_stamp_to_ms(e.value("time", ""));
        (o.time_ms < first ? r.before_first_wave : o.time_ms < second ? r.first_wave : r.second_wave).push_back(o);
    }
    r.daily_summaries = server.get_ok("/records/daily_summaries?token=" + master_token).value("records", Json::array());
    r.summary_relays =
        server.get_ok("/telegram?type=daily_summary&token=" + master_token).value("messages", Json::array());
    return r;
}

std::vector<std::string> check_market_close(const Scenario& scenario, const MarketCloseReadback& close,
                                            const SessionReadback& session, const std::string& console) {
    std::vector<std::string> problems;
    std::size_t signal_orders = 0;
    for (long long id : scenario.signal_ids())
        signal_orders += scenario.original(id)->expect.value("orders", Json::array()).size();
    if (close.before_first_wave.size() != signal_orders)
        problems.push_back(fmt::format("{} order(s) before the first wave expected (the signals'), {} at TWS",
                                       signal_orders, close.before_first_wave.size()));

    // First wave: one closing order per position, for the whole position.
    const Json want = scenario.market_close.value("first_wave", Json::object());
    const auto first = by_symbol(close.first_wave);
    for (auto it = want.begin(); it != want.end(); ++it) {
        const auto found = first.find(it.key());
        if (found == first.end()) {
            problems.push_back("the first wave sent no order for " + it.key());
            continue;
        }
        if (found->second.size() != 1) {
            problems.push_back(fmt::format("the first wave sent {} orders for {}, one expected", found->second.size(), it.key()));
            continue;
        }
        const CloseOrder& o = found->second.front();
        if (o.action != it->value("action", "") || !same_quantity(o.quantity, it->value("quantity", 0.0)))
            problems.push_back(fmt::format("first wave, {}: {} {} expected, {} sent", it.key(), it->value("action", ""),
                                           close_quantity_text(it->value("quantity", 0.0)), describe(o)));
    }
    for (const auto& [symbol, orders] : first)
        if (!want.contains(symbol)) problems.push_back("the first wave sent an order for " + symbol + ", which was not held");

    // Second wave: only what the first left, symbol by symbol.
    const auto second = by_symbol(close.second_wave);
    for (const auto& [symbol, orders] : first) {
        const double left = orders.front().quantity - orders.front().filled;
        const auto found = second.find(symbol);
        const std::size_t sent = found == second.end() ? 0 : found->second.size();
        if (left <= 0) {
            if (sent != 0) problems.push_back(fmt::format("the second wave sent {} order(s) for {}, which the first closed", sent, symbol));
            continue;
        }
        if (sent != 1) {
            problems.push_back(fmt::format("the second wave sent {} order(s) for {}, one for the {} left expected", sent,
                                           symbol, close_quantity_text(left)));
            continue;
        }
        const CloseOrder& o = found->second.front();
        if (o.action != orders.front().action || !same_quantity(o.quantity, left))
            problems.push_back(fmt::format("second wave, {}: {} {} (what the first left) expected, {} sent", symbol,
                                           orders.front().action, close_quantity_text(left), describe(o)));
    }
    for (const auto& [symbol, orders] : second)
        if (!first.count(symbol)) problems.push_back("the second wave sent an order for " + symbol + ", which the first did not close");

    for (const auto& h : session.broker_positions)
        problems.push_back(fmt::format("the account is not flat after the close: {} {}", close_quantity_text(h.quantity), h.symbol));

    for (const char* line : {"[LIQUIDATION] LIQUIDACION DE EMERGENCIA - FASE: FIRST",
                             "[LIQUIDATION] LIQUIDACION DE EMERGENCIA - FASE: SECOND"})
        if (console.find(line) == std::string::npos) problems.push_back(std::string("the client did not print \"") + line + "\"");

    if (close.daily_summaries.size() != 1)
        problems.push_back(fmt::format("one daily summary request expected at the server, {} received", close.daily_summaries.size()));
    if (close.summary_relays.empty()) problems.push_back("the server relayed no daily summary to the user's chat");
    return problems;
}

std::string render_market_close(const MarketCloseReadback& close) {
    std::ostringstream out;
    out << " MARKET CLOSE\n";
    const auto wave = [&](const char* name, const std::vector<CloseOrder>& orders) {
        out << "  " << name << ":";
        if (orders.empty()) out << " no order";
        out << "\n";
        for (const auto& [symbol, list] : by_symbol(orders)) {
            out << fmt::format("    {:<6} {} order(s):", symbol, list.size());
            for (const auto& o : list) out << "  " << describe(o);
            out << "\n";
        }
    };
    wave("first wave (15:57:30 ET)", close.first_wave);
    wave("second wave (15:59:30 ET)", close.second_wave);
    out << fmt::format("  daily summary: {} request(s) at the server, {} relayed to the chat\n", close.daily_summaries.size(),
                       close.summary_relays.size());
    return out.str();
}

}  // namespace tandrel::tools
