#include "session/readback.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "journal/order_ref.h"

namespace tandrel::tools {

namespace {

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

double number_or(const Json& j, const char* key, double fallback = 0) {
    if (!j.is_object()) return fallback;
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        try {
            return std::stod(it->get<std::string>());
        } catch (...) {
        }
    }
    return fallback;
}

std::string text_or(const Json& j, const char* key, const std::string& fallback = "") {
    if (!j.is_object()) return fallback;
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The signal a broker-side reference names; none for any other text.
std::optional<long long> signal_of_reference(const std::string& reference) {
    const auto ref = journal::parse_order_ref(reference);
    return ref ? std::optional<long long>(ref->signal_id) : std::nullopt;
}

std::optional<long long> id_in(const Json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

std::string quantity_text(double q) {
    if (std::fabs(q - std::round(q)) < 1e-9) return fmt::format("{:.0f}", q);
    return fmt::format("{:.4f}", q);
}

std::string money(double v) {
    // 1234567.891 -> "1,234,567.89"
    std::string digits = fmt::format("{:.2f}", std::fabs(v));
    const auto dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    return (v < 0 ? "-" : "") + out + digits.substr(dot);
}

// The notice's first line without Telegram's HTML tags.
std::string headline(const std::string& message) {
    std::string first = message.substr(0, message.find('\n'));
    std::string out;
    bool in_tag = false;
    for (char c : first) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out += c;
    }
    return out;
}

// The lines of a notice that carry the trade's figures (entry, close, P&L, R), without tags.
std::string figures(const std::string& message) {
    std::string out;
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Entrada") == std::string::npos && line.find("Precio") == std::string::npos &&
            line.find("P&L") == std::string::npos && line.find("R:") == std::string::npos)
            continue;
        const std::string plain = headline(line);
        if (plain.empty()) continue;
        out += (out.empty() ? "" : "  ") + plain;
    }
    return out;
}

std::string describe_master(const Json& s) {
    std::string out = fmt::format("{} {}", text_or(s, "action", "?"), text_or(s, "symbol", ""));
    const Json extra = s.value("extra_data", Json::object());
    auto fraction = [&](const char* key) -> std::optional<double> {
        if (s.contains(key) && s[key].is_number()) return s[key].get<double>();
        if (extra.is_object() && extra.contains(key) && extra[key].is_number()) return extra[key].get<double>();
        return std::nullopt;
    };
    if (auto v = fraction("capital_pct")) out += fmt::format("  capital_pct {:.2f}%", *v * 100);
    if (auto v = fraction("kelly_fraction")) out += fmt::format("  kelly {:.2f}", *v);
    if (auto v = fraction("sell_percentage")) out += fmt::format("  sell {:.0f}%", *v * 100);
    if (auto v = fraction("market_score")) out += fmt::format("  market_score {:.2f}", *v);
    if (s.contains("limit_price")) out += fmt::format("  limit {:.2f}", number_or(s, "limit_price"));
    if (s.contains("quantity")) out += "  qty " + quantity_text(number_or(s, "quantity"));
    if (s.contains("stop_price")) out += fmt::format("  stop {:.2f}", number_or(s, "stop_price"));
    const std::string reason = text_or(s, "close_reason", text_or(extra, "close_reason"));
    if (!reason.empty()) out += "  reason " + reason;
    for (const char* key : {"current_price", "execution_price", "entry_price", "price"}) {
        if (s.contains(key) && s[key].is_number() && s[key].get<double>() != 0.0) {
            out += fmt::format("  @ {:.2f}", s[key].get<double>());
            break;
        }
    }
    return out;
}

std::string describe_order(const BrokerOrder& o) {
    std::string size = o.quantity > 0 ? quantity_text(o.quantity) : fmt::format("cash ${:.2f}", o.cash_qty);
    std::string out = fmt::format("{} {} {} {}", o.action, size, o.symbol, o.type);
    if (o.limit_price) out += fmt::format(" @ {:.2f}", *o.limit_price);
    if (!o.status.empty()) {
        out += " -> " + o.status;
        if (o.filled > 0) out += fmt::format(" {} @ {:.2f}", quantity_text(o.filled), o.avg_fill_price);
    } else {
        out += " -> " + o.outcome;
    }
    if (o.mt5) {
        // A terminal's deal: the order ticket, and the ticket it closes.
        if (o.order_id) out += fmt::format("   (order {}", o.order_id);
        else out += "   (no order";
        if (o.position) out += fmt::format(", closes ticket {}", o.position);
        return out + ")";
    }
    return out + fmt::format("   (client id {}, order {})", o.client_id, o.order_id);
}

std::string describe_report(const ServerCall& r) {
    const Json& b = r.body;
    std::string out;
    const bool success = b.value("success", false);
    if (success) {
        out = fmt::format("success {} {}", text_or(b, "action"), quantity_text(number_or(b, "quantity")));
        if (b.contains("execution_price") && b["execution_price"].is_number())
            out += fmt::format(" @ {:.2f}", b["execution_price"].get<double>());
        const double slip = number_or(b, "slippage");
        if (slip != 0.0) out += fmt::format(", slippage {:+.4f}/share", slip);
    } else {
        out = fmt::format("FAILED {}: {}", text_or(b, "action"), text_or(b, "failure_reason", "(no reason)"));
    }
    out += ", broker_type " + text_or(b, "broker_type") + ", close_source " + text_or(b, "close_source");
    if (r.faulted) out += "  [server fault injected]";
    if (!r.status) out += "  [answer dropped]";
    else if (*r.status >= 300) out += fmt::format("  [server answered {}]", *r.status);
    return out;
}

bool accepted(const ServerCall& c) { return c.status && *c.status >= 200 && *c.status < 300; }

bool near(double a, double b, double tolerance = 1e-6) { return std::fabs(a - b) <= tolerance; }

}  // namespace

long long iso_to_ms(const std::string& iso) {
    // 2025-01-01T15:04:05.123Z
    std::tm tm{};
    int ms = 0;
    if (iso.size() < 19) return 0;
    tm.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(iso.substr(8, 2));
    tm.tm_hour = std::stoi(iso.substr(11, 2));
    tm.tm_min = std::stoi(iso.substr(14, 2));
    tm.tm_sec = std::stoi(iso.substr(17, 2));
    if (iso.size() >= 23 && iso[19] == '.') ms = std::stoi(iso.substr(20, 3));
    return static_cast<long long>(timegm(&tm)) * 1000 + ms;
}

// "20250101 15:04:05 UTC" -> Unix milliseconds (0 when it does not read).
static long long tws_time_to_ms(const std::string& text) {
    if (text.size() < 17) return 0;
    try {
        return iso_to_ms(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + "T" + text.substr(9, 8));
    } catch (...) {
        return 0;
    }
}

const ServerCall* SignalTrace::last_report() const {
    const ServerCall* last = nullptr;
    for (const auto& r : reports) {
        if (accepted(r)) last = &r;
    }
    if (!last && !reports.empty()) last = &reports.back();
    return last;
}

std::vector<const ServerCall*> SessionReadback::calls_to(const std::string& endpoint) const {
    std::vector<const ServerCall*> out;
    for (const auto& c : calls) {
        if (starts_with(c.endpoint, endpoint)) out.push_back(&c);
    }
    return out;
}

std::optional<double> SessionReadback::broker_quantity(const std::string& symbol) const {
    for (const auto& h : broker_positions) {
        if (h.symbol == symbol) return h.quantity;
    }
    return std::nullopt;
}

std::optional<double> SessionReadback::server_quantity(const std::string& symbol) const {
    for (const auto& h : server_positions) {
        if (h.symbol == symbol) return h.quantity;
    }
    return std::nullopt;
}

std::vector<BrokerOrder> SessionReadback::orders_for(const std::string& symbol) const {
    std::vector<BrokerOrder> out;
    for (const auto& o : orders) {
        if (o.symbol == symbol) out.push_back(o);
    }
    return out;
}

std::vector<ServerCall> read_server_calls(const JsonHttp& server, long long since) {
    std::vector<ServerCall> calls;
    for (const Json& e : server.get_ok("/requests?since=" + std::to_string(since)).value("requests", Json::array())) {
        ServerCall c;
        c.request_index = e.value("index", 0LL);
        c.time_ms = iso_to_ms(text_or(e, "time"));
        c.endpoint = text_or(e, "path");
        const std::string raw = text_or(e, "body");
        c.body = raw.empty() ? Json(nullptr) : Json::parse(raw, nullptr, false);
        if (c.body.is_discarded()) c.body = nullptr;
        if (e.contains("status") && e["status"].is_number_integer()) c.status = e["status"].get<int>();
        c.faulted = e.contains("fault") && !e["fault"].is_null();
        calls.push_back(std::move(c));
    }
    return calls;
}

std::vector<BrokerOrder> read_tws_orders(const JsonHttp& tws) {
    // The moment each order arrived comes from its connection's message log.
    std::vector<BrokerOrder> orders;
    std::vector<std::string> time_texts;
    std::map<int, Json> messages_by_connection;
    std::map<std::pair<int, long long>, int> used;
    for (const Json& e : tws.get_ok("/orders")) {
        BrokerOrder o;
        o.seq = e.value("seq", 0LL);
        o.connection = e.value("connection", 0);
        o.client_id = e.value("client_id", 0);
        o.order_id = e.value("order_id", 0LL);
        o.outcome = text_or(e, "outcome");
        const Json order = e.value("order", Json::object());
        o.symbol = text_or(order, "symbol");
        o.action = text_or(order, "action");
        o.type = text_or(order, "orderType");
        o.reference = text_or(order, "orderRef");
        o.quantity = number_or(order, "totalQuantity");
        o.cash_qty = number_or(order, "cashQty");
        if (order.contains("lmtPrice") && order["lmtPrice"].is_number()) o.limit_price = order["lmtPrice"].get<double>();
        if (e.contains("state") && e["state"].is_object()) {
            const Json& st = e["state"];
            o.status = text_or(st, "status");
            o.filled = number_or(st, "filled");
            o.avg_fill_price = number_or(st, "avg_fill_price");
        }
        if (!messages_by_connection.count(o.connection)) {
            try {
                messages_by_connection[o.connection] =
                    tws.get_ok("/connections/" + std::to_string(o.connection) + "/messages").value("messages", Json::array());
            } catch (const std::exception&) {
                messages_by_connection[o.connection] = Json::array();
            }
        }
        int skip = used[{o.connection, o.order_id}]++;
        for (const Json& m : messages_by_connection[o.connection]) {
            if (text_or(m, "direction") != "in" || m.value("msg_id", -1) != 3) continue;
            const Json fields = m.value("fields", Json::array());
            if (fields.size() < 2 || fields[1] != std::to_string(o.order_id)) continue;
            if (skip-- > 0) continue;
            o.time_ms = m.value("time_ms", 0LL);
            break;
        }
        orders.push_back(o);
        time_texts.push_back(text_or(e, "time"));
    }
    // An order with no placeOrder of its own in the log (one TWS created beside another, or one
    // past the log's limit) takes the moment of the order received just before it in the same
    // second on the same connection, else the start of the second TWS stamped on it.
    for (std::size_t i = 0; i < orders.size(); ++i) {
        if (orders[i].time_ms != 0) continue;
        if (i > 0 && orders[i - 1].connection == orders[i].connection && time_texts[i - 1] == time_texts[i])
            orders[i].time_ms = orders[i - 1].time_ms;
        else
            orders[i].time_ms = tws_time_to_ms(time_texts[i]);
    }
    return orders;
}

BrokerReadback read_tws_side(const JsonHttp& tws) {
    BrokerReadback b;
    b.orders = read_tws_orders(tws);
    b.connections = tws.get_ok("/connections");
    const Json accounts = tws.get_ok("/accounts");
    if (accounts.is_array() && !accounts.empty()) {
        const Json& a = accounts[0];
        b.account = text_or(a, "id");
        b.cash = number_or(a, "cash");
        b.net_liquidation = number_or(a.value("values", Json::object()), "NetLiquidation");
        for (const Json& p : a.value("positions", Json::array())) {
            const double q = number_or(p, "quantity");
            if (q != 0.0) b.positions.push_back(Holding{text_or(p, "symbol"), q, number_or(p, "avg_cost")});
        }
    }
    return b;
}

SessionReadback read_back(const JsonHttp& server, const JsonHttp& tws, const std::string& master_token) {
    return read_back(server, read_tws_side(tws), master_token);
}

SessionReadback read_back(const JsonHttp& server, const BrokerReadback& broker, const std::string& master_token) {
    SessionReadback s;

    // The server: every client call in arrival order, with the relay outcome of each notice.
    std::map<long long, std::string> relay_by_request;
    for (const Json& n : server.get_ok("/notices").value("notices", Json::array())) {
        if (n.contains("request_index") && n["request_index"].is_number_integer())
            relay_by_request[n["request_index"].get<long long>()] = text_or(n, "status");
    }
    s.calls = read_server_calls(server);

    std::vector<const ServerCall*> reports;
    for (const auto& c : s.calls) {
        if (starts_with(c.endpoint, "/api/report_execution")) {
            if (auto id = id_in(c.body, "signal_id")) {
                s.signals[*id].id = *id;
                s.signals[*id].reports.push_back(c);
                reports.push_back(&c);
            }
        } else if (starts_with(c.endpoint, "/api/mark_signal_processed")) {
            if (auto id = id_in(c.body, "signal_id")) {
                s.signals[*id].id = *id;
                s.signals[*id].marks.push_back(c);
            }
        }
    }
    // A notice belongs to the signal reported last before it; a market-lateral notice, which
    // comes without a report, to the signal marked next after it.
    for (const auto& c : s.calls) {
        if (!starts_with(c.endpoint, "/api/notify_client")) continue;
        NoticeSeen n;
        n.call = c;
        n.type = text_or(c.body, "notification_type");
        n.message = text_or(c.body, "message");
        if (auto it = relay_by_request.find(c.request_index); it != relay_by_request.end()) n.relay = it->second;
        s.notices.push_back(n);
        std::optional<long long> owner;
        if (n.type == "market_lateral") {
            for (const auto& m : s.calls) {
                if (m.request_index > c.request_index && starts_with(m.endpoint, "/api/mark_signal_processed")) {
                    owner = id_in(m.body, "signal_id");
                    break;
                }
            }
        } else {
            for (const ServerCall* r : reports) {
                if (r->request_index < c.request_index) owner = id_in(r->body, "signal_id");
            }
        }
        if (owner) s.signals[*owner].notices.push_back(n);
        else s.unattributed_notices.push_back(n);
    }

    // The broker: every order with the moment it arrived.
    s.orders = broker.orders;
    for (const auto& o : s.orders) {
        // The client sends every order of a signal with the signal's reference; an order without
        // one is the client's own (the market-close waves, an emergency liquidation, an orphan's
        // or the risk selector's close) or a hand-placed one, and belongs to no signal.
        if (const auto id = signal_of_reference(o.reference)) {
            s.signals[*id].id = *id;
            s.signals[*id].orders.push_back(o);
        } else {
            s.unattributed_orders.push_back(o);
        }
    }
    s.tws_connections = broker.connections;
    s.account = broker.account;
    s.venue = broker.venue;
    s.broker_cash = broker.cash;
    s.broker_net_liquidation = broker.net_liquidation;
    s.net_liquidation_name = broker.net_liquidation_name;
    s.cash_name = broker.cash_name;
    s.broker_positions = broker.positions;
    if (!master_token.empty()) {
        for (const Json& t : server.get_ok("/positions?token=" + master_token).value("positions", Json::array()))
            s.server_positions.push_back(
                Holding{text_or(t, "symbol"), number_or(t, "quantity"), number_or(t, "entry_price")});
        for (const Json& c : server.get_ok("/clients").value("clients", Json::array())) {
            if (text_or(c, "token") != master_token || !c.contains("last_heartbeat") || !c["last_heartbeat"].is_object())
                continue;
            s.heartbeat_seen = true;
            for (const Json& p : c["last_heartbeat"].value("positions", Json::array()))
                s.heartbeat_positions.push_back(
                    Holding{text_or(p, "symbol"), number_or(p, "quantity"), number_or(p, "entry_price")});
        }
        const Json balances = server.get_ok("/balances?token=" + master_token).value("balances", Json::object());
        if (balances.contains(master_token) && balances[master_token].is_object() &&
            balances[master_token].contains("current_balance"))
            s.server_balance = number_or(balances[master_token], "current_balance");
    }
    s.violations = server.get_ok("/violations").value("violations", Json::array());
    return s;
}

std::vector<std::string> check_session(const Scenario& scenario, const SessionReadback& session) {
    std::vector<std::string> problems;
    auto fail = [&](long long id, const std::string& what) {
        problems.push_back(id ? fmt::format("signal {}: {}", id, what) : what);
    };
    for (long long id : scenario.signal_ids()) {
        const TimelineSignal* t = scenario.original(id);
        const Json& expect = t->expect;
        static const SignalTrace kNone;
        const auto found = session.signals.find(id);
        const SignalTrace& trace = found == session.signals.end() ? kNone : found->second;

        const Json orders = expect.value("orders", Json::array());
        if (orders.size() != trace.orders.size()) {
            std::string seen;
            for (const auto& o : trace.orders) seen += "\n      " + describe_order(o);
            fail(id, fmt::format("{} order(s) expected at {}, {} received{}", orders.size(), session.venue, trace.orders.size(), seen));
        } else {
            for (std::size_t i = 0; i < orders.size(); ++i) {
                const Json& want = orders[i];
                const BrokerOrder& got = trace.orders[i];
                if (want.contains("action") && want["action"] != got.action)
                    fail(id, fmt::format("order {}: action {} expected, {} received", i + 1, want["action"].get<std::string>(), got.action));
                if (want.contains("type") && want["type"] != got.type)
                    fail(id, fmt::format("order {}: type {} expected, {} received", i + 1, want["type"].get<std::string>(), got.type));
                if (want.contains("quantity") && !near(want["quantity"].get<double>(), got.quantity))
                    fail(id, fmt::format("order {}: quantity {} expected, {} received", i + 1,
                                         quantity_text(want["quantity"].get<double>()), quantity_text(got.quantity)));
                if (want.contains("limit_price") &&
                    (!got.limit_price || !near(want["limit_price"].get<double>(), *got.limit_price, 1e-4)))
                    fail(id, fmt::format("order {}: limit {:.2f} expected", i + 1, want["limit_price"].get<double>()));
                if (want.contains("status") && want["status"] != got.status)
                    fail(id, fmt::format("order {}: status {} expected, {} at {}", i + 1, want["status"].get<std::string>(), got.status, session.venue));
            }
        }

        const Json report = expect.value("report", Json());
        const std::size_t want_reports =
            expect.contains("reports") ? expect["reports"].get<std::size_t>() : (report.is_object() ? 1 : 0);
        if (trace.reports.size() != want_reports)
            fail(id, fmt::format("{} execution report(s) expected, {} sent", want_reports, trace.reports.size()));
        if (report.is_object() && !trace.reports.empty()) {
            const Json& got = trace.last_report()->body;
            if (report.contains("success") && got.value("success", !report["success"].get<bool>()) != report["success"].get<bool>())
                fail(id, "report success " + std::string(report["success"].get<bool>() ? "true" : "false") +
                             " expected: " + describe_report(*trace.last_report()));
            if (report.contains("action") && report["action"] != got.value("action", Json()))
                fail(id, "report action " + report["action"].get<std::string>() + " expected, " + text_or(got, "action"));
            if (report.contains("quantity") && !near(report["quantity"].get<double>(), number_or(got, "quantity", -1)))
                fail(id, fmt::format("report quantity {} expected, {}", quantity_text(report["quantity"].get<double>()),
                                     quantity_text(number_or(got, "quantity", -1))));
            if (report.contains("failure_contains") &&
                text_or(got, "failure_reason").find(report["failure_contains"].get<std::string>()) == std::string::npos)
                fail(id, "failure reason with \"" + report["failure_contains"].get<std::string>() + "\" expected, got \"" +
                             text_or(got, "failure_reason") + "\"");
        }

        if (expect.contains("marked")) {
            const bool want = expect["marked"].get<bool>();
            std::size_t ok = 0;
            for (const auto& m : trace.marks) ok += accepted(m) ? 1 : 0;
            if (want && ok != 1) fail(id, fmt::format("marked processed once expected, {} accepted mark(s)", ok));
            if (!want && ok != 0) fail(id, fmt::format("not marked expected, {} accepted mark(s)", ok));
        }

        if (expect.contains("notice")) {
            std::vector<std::string> types;
            for (const auto& n : trace.notices) types.push_back(n.type);
            std::vector<std::string> want;
            if (expect["notice"].is_string()) want.push_back(expect["notice"].get<std::string>());
            else if (expect["notice"].is_array())
                for (const Json& n : expect["notice"]) want.push_back(n.get<std::string>());
            if (types != want) {
                std::string got;
                for (const auto& ty : types) got += (got.empty() ? "" : ", ") + ty;
                std::string exp;
                for (const auto& ty : want) exp += (exp.empty() ? "" : ", ") + ty;
                fail(id, "notice [" + exp + "] expected, [" + got + "] sent");
            }
        }
    }

    std::set<long long> known;
    for (long long id : scenario.signal_ids()) known.insert(id);
    for (const auto& [id, trace] : session.signals) {
        if (!known.count(id)) fail(0, fmt::format("the client reported or marked signal {}, which was never sent", id));
    }
    // The liquidation's orders follow the last report; a session into the close checks them apart.
    if (!scenario.market_close.is_object())
        for (const auto& o : session.unattributed_orders) fail(0, "an order no execution report follows: " + describe_order(o));

    auto compare_positions = [&](const char* key, const std::vector<Holding>& have, const std::string& side) {
        if (!scenario.final.contains(key)) return;
        const Json want = scenario.final[key];
        std::map<std::string, double> got;
        for (const auto& h : have) got[h.symbol] += h.quantity;
        for (auto it = want.begin(); it != want.end(); ++it) {
            const double q = it->get<double>();
            if (!got.count(it.key())) fail(0, fmt::format("{} should hold {} {}, holds none", side, quantity_text(q), it.key()));
            else if (!near(got[it.key()], q)) fail(0, fmt::format("{} should hold {} {}, holds {}", side, quantity_text(q), it.key(), quantity_text(got[it.key()])));
        }
        for (const auto& [symbol, q] : got) {
            if (!want.contains(symbol)) fail(0, fmt::format("{} holds {} {} it should not", side, quantity_text(q), symbol));
        }
    };
    compare_positions("positions", session.broker_positions, "the broker");
    compare_positions("server_positions", session.server_positions, "the server");

    if (scenario.final.value("balance_matches", false)) {
        if (!session.server_balance) fail(0, "the server never received a balance");
        else if (std::fabs(*session.server_balance - session.broker_net_liquidation) >
                 1.0 + 0.001 * std::fabs(session.broker_net_liquidation))
            fail(0, fmt::format("the server's balance {} differs from the broker's {} {}", money(*session.server_balance),
                                session.net_liquidation_name, money(session.broker_net_liquidation)));
    }
    for (const Json& v : session.violations) {
        if (text_or(v, "severity") == "error")
            fail(0, "the server refused a call: " + text_or(v, "endpoint") + ": " + text_or(v, "message"));
    }
    return problems;
}

std::string render_summary(const Scenario& scenario, const SessionReadback& session) {
    std::ostringstream out;
    const std::string rule(96, '=');
    const std::string thin(96, '-');
    out << rule << "\n SESSION SUMMARY";
    if (!scenario.description.empty()) out << " - " << scenario.description;
    out << "\n" << rule << "\n";
    std::set<long long> shown;
    for (const auto& t : scenario.signals) {
        const long long id = t.id();
        const auto found = session.signals.find(id);
        if (t.duplicate_of) {
            out << fmt::format("#{:<5} {}\n", id, t.label.empty() ? "the same signal sent again" : t.label);
            out << "  master    " << describe_master(t.signal) << "  (again, same id)\n";
            const std::size_t reports = found == session.signals.end() ? 0 : found->second.reports.size();
            out << "  client    " << (reports <= 1 ? "not executed again (one report for the id in the whole session)"
                                                   : fmt::format("EXECUTED AGAIN: {} reports", reports))
                << "\n";
            continue;
        }
        if (!shown.insert(id).second) continue;
        out << fmt::format("#{:<5} {}\n", id, t.label);
        out << "  master    " << describe_master(t.signal) << "\n";
        if (found == session.signals.end()) {
            out << "  broker    -\n  client    nothing reached the server for this signal\n";
            continue;
        }
        const SignalTrace& trace = found->second;
        if (trace.orders.empty()) out << "  broker    no order\n";
        for (const auto& o : trace.orders) out << "  broker    " << describe_order(o) << "\n";
        if (trace.reports.empty()) out << "  client    no execution report\n";
        for (std::size_t i = 0; i < trace.reports.size(); ++i)
            out << (i == 0 ? "  client    report: " : "            report: ") << describe_report(trace.reports[i]) << "\n";
        std::size_t marks_ok = 0;
        for (const auto& m : trace.marks) marks_ok += accepted(m) ? 1 : 0;
        out << (marks_ok ? "            marked processed on the server"
                         : trace.marks.empty() ? "            not marked: the server offers it again, the client's cache skips it"
                                               : "            its mark was refused by the server")
            << "\n";
        if (trace.notices.empty()) out << "  telegram  no notice\n";
        for (const auto& n : trace.notices) {
            out << "  telegram  " << n.type << " (" << (n.relay.empty() ? "refused" : n.relay) << "): \""
                << headline(n.message) << "\"\n";
            const std::string f = figures(n.message);
            if (!f.empty()) out << "            " << f << "\n";
        }
    }
    for (const auto& o : session.unattributed_orders) out << "  (no report follows) broker " << describe_order(o) << "\n";
    out << thin << "\n";
    out << fmt::format("{:<12}{:<34}{:<34}{}\n", "POSITIONS", "broker (" + session.venue + " " + session.account + ")",
                       "server: open trades", "server: last heartbeat");
    // One row per master ticker: a broker that names the instrument otherwise (MT5's "AAPL.NAS")
    // shows its own name in the cell.
    auto row_of = [](const Holding& h) { return h.ticker.empty() ? h.symbol : h.ticker; };
    std::set<std::string> symbols;
    for (const auto& h : session.broker_positions) symbols.insert(row_of(h));
    for (const auto& h : session.server_positions) symbols.insert(row_of(h));
    if (symbols.empty()) out << "  (none on either side)\n";
    bool stale = false;
    for (const auto& symbol : symbols) {
        auto cell = [&](const std::vector<Holding>& side) {
            std::string text;
            for (const auto& h : side) {
                if (row_of(h) != symbol) continue;
                const std::string name = h.symbol == symbol ? "" : h.symbol + " ";
                text += (text.empty() ? "" : " / ") + fmt::format("{} {}@ {:.2f}", quantity_text(h.quantity), name, h.price);
            }
            return text.empty() ? std::string("-") : text;
        };
        const std::string broker = cell(session.broker_positions), server = cell(session.server_positions);
        const std::string heartbeat = session.heartbeat_seen ? cell(session.heartbeat_positions) : "(no heartbeat)";
        const bool closed_at_broker = broker == "-" && server != "-";
        stale = stale || closed_at_broker;
        out << fmt::format("  {:<10}{:<34}{:<34}{}\n", symbol, broker, server + (closed_at_broker ? " *" : ""), heartbeat);
    }
    if (stale)
        out << "            * closed at the broker during the session: the syncs after an execution never close\n"
               "              trades, the periodic full sync (every 60 polls) or the next start does\n";
    out << fmt::format("{:<12}{:<34}{}\n", "BALANCE", session.net_liquidation_name + " $" + money(session.broker_net_liquidation),
                       session.server_balance ? "last balance update $" + money(*session.server_balance)
                                              : std::string("no balance received"));
    out << fmt::format("{:<12}{}\n", "", session.cash_name + " $" + money(session.broker_cash));
    std::size_t sent = 0;
    for (const auto& n : session.notices) sent += n.relay == "sent" ? 1 : 0;
    out << thin << "\n"
        << fmt::format("{} signal(s) sent, {} order(s) at {}, {} execution report(s), {} notice(s) relayed to Telegram\n",
                       scenario.signals.size(), session.orders.size(), session.venue, session.calls_to("/api/report_execution").size(),
                       sent);
    return out.str();
}

}  // namespace tandrel::tools
