#include "session/mt5_readback.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace tandrel::tools {

namespace {

// MQL5 trade actions and return codes the readback tells apart.
constexpr int kActionDeal = 1;
constexpr int kActionPending = 5;
constexpr int kActionSltp = 6;
constexpr int kActionModify = 7;
constexpr int kActionRemove = 8;
constexpr int kActionCloseBy = 10;
constexpr int kRetcodePlaced = 10008;
constexpr int kRetcodeDone = 10009;
constexpr int kDealBuy = 0;
constexpr int kDealSell = 1;

double number(const Json& j, const char* key) {
    if (!j.is_object()) return 0;
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : 0;
}

long long whole(const Json& j, const char* key) {
    if (!j.is_object()) return 0;
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<long long>() : static_cast<long long>(it->get<double>());
}

std::string text(const Json& j, const char* key) {
    if (!j.is_object()) return "";
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

struct Fill {
    double volume = 0;
    double value = 0;  // sum of volume x price
};

// The trade deals (buys and sells, not balance operations) per order ticket, in the order the
// orders first dealt; orders that were pending orders before they triggered are left out, as
// their deals answer no order_send of their own.
std::vector<std::pair<long long, Fill>> deal_fills(const Json& state) {
    std::set<long long> pending;
    for (const char* list : {"orders", "history_orders"}) {
        for (const Json& o : state.value(list, Json::array())) {
            if (whole(o, "type") > kDealSell) pending.insert(whole(o, "ticket"));
        }
    }
    std::vector<std::pair<long long, Fill>> fills;
    std::map<long long, std::size_t> index;
    for (const Json& d : state.value("deals", Json::array())) {
        const long long type = whole(d, "type");
        if (type != kDealBuy && type != kDealSell) continue;
        const long long order = whole(d, "order");
        if (pending.count(order)) continue;
        auto [it, fresh] = index.emplace(order, fills.size());
        if (fresh) fills.emplace_back(order, Fill{});
        Fill& f = fills[it->second].second;
        f.volume += number(d, "volume");
        f.value += number(d, "volume") * number(d, "price");
    }
    return fills;
}

}  // namespace

std::string mt5_side_of(int order_type) { return order_type % 2 == 0 ? "BUY" : "SELL"; }

std::string mt5_request_kind(int action, int order_type) {
    switch (action) {
        case kActionDeal: return "MKT";
        case kActionPending:
            if (order_type == 2 || order_type == 3) return "LMT";
            if (order_type == 4 || order_type == 5) return "STP";
            return "STP LMT";
        case kActionSltp: return "SLTP";
        case kActionModify: return "MODIFY";
        case kActionRemove: return "REMOVE";
        case kActionCloseBy: return "CLOSE_BY";
        default: return fmt::format("action {}", action);
    }
}

std::vector<BrokerOrder> read_mt5_orders(const JsonHttp& mt5) {
    const Json requests = mt5.get_ok("/requests?call=order_send").value("requests", Json::array());
    const Json state = mt5.get_ok("/state");
    const auto fills = deal_fills(state);
    std::size_t next_fill = 0;
    std::vector<BrokerOrder> orders;
    for (const Json& r : requests) {
        const Json args = r.value("args", Json::object());
        const Json request = args.is_object() ? args.value("request", Json::object()) : Json::object();
        BrokerOrder o;
        o.mt5 = true;
        o.seq = whole(r, "seq");
        o.time_ms = whole(r, "time_msc");
        o.symbol = text(request, "symbol");
        const int action = static_cast<int>(whole(request, "action"));
        const int type = static_cast<int>(whole(request, "type"));
        o.type = mt5_request_kind(action, type);
        if (action == kActionDeal || action == kActionPending) o.action = mt5_side_of(type);
        o.quantity = number(request, "volume");
        o.position = whole(request, "position");
        o.reference = text(request, "comment");
        if (action == kActionPending) o.limit_price = number(request, "price");
        const bool answered = r.contains("retcode") && r["retcode"].is_number_integer();
        const int retcode = answered ? r["retcode"].get<int>() : 0;
        if (!answered) {
            o.outcome = r.value("ok", false) ? "no trade answer" : "refused by the terminal (no answer)";
        } else if (retcode == kRetcodeDone && action == kActionDeal) {
            o.status = "Filled";
            if (next_fill < fills.size()) {
                const auto& [ticket, fill] = fills[next_fill++];
                o.order_id = ticket;
                o.filled = fill.volume;
                o.avg_fill_price = fill.volume > 0 ? fill.value / fill.volume : 0;
            }
        } else if (retcode == kRetcodeDone) {
            o.status = "Done";
        } else if (retcode == kRetcodePlaced) {
            o.status = "Placed";
        } else {
            o.outcome = fmt::format("refused, retcode {}", retcode);
        }
        if (r.value("caller_killed", false)) o.outcome += o.outcome.empty() ? "bridge killed mid-call" : ", bridge killed mid-call";
        orders.push_back(std::move(o));
    }
    return orders;
}

BrokerReadback read_mt5_side(const JsonHttp& mt5) {
    BrokerReadback b;
    b.venue = "MT5";
    b.net_liquidation_name = "equity";
    b.cash_name = "balance";
    b.orders = read_mt5_orders(mt5);
    const Json state = mt5.get_ok("/state");
    const Json account = state.value("account", Json::object());
    if (account.is_object() && account.contains("login")) b.account = fmt::format("{}", whole(account, "login"));
    b.net_liquidation = number(account, "equity");
    b.cash = number(account, "balance");
    // Tickets grouped by (symbol, direction), in the order of each group's first ticket.
    struct Group {
        std::string symbol;
        bool buy = true;
        double volume = 0;
        double cost = 0;
    };
    std::vector<Group> groups;
    for (const Json& p : state.value("positions", Json::array())) {
        const std::string symbol = text(p, "symbol");
        const bool buy = whole(p, "type") == 0;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.symbol == symbol && g.buy == buy; });
        if (it == groups.end()) it = groups.insert(groups.end(), Group{symbol, buy});
        it->volume += number(p, "volume");
        it->cost += number(p, "volume") * number(p, "price_open");
    }
    for (const Group& g : groups) {
        if (g.volume <= 0) continue;
        const double volume = std::round(g.volume * 1e8) / 1e8;
        b.positions.push_back(Holding{g.symbol, g.buy ? volume : -volume, g.cost / g.volume});
    }
    return b;
}

}  // namespace tandrel::tools
