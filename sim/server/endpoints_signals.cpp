// Pending signals, marks, recovery data, and the legacy single-signal path.
#include <set>

#include "server/routes.h"
#include "server/validation.h"

namespace tandrel::sim {

namespace {

const std::set<std::string>& opening_actions() {
    static const std::set<std::string> kOpening = {"BUY",   "BUY_NEW",   "OPEN_LONG",  "BUY_INCREASE",
                                                   "SHORT", "SHORT_NEW", "OPEN_SHORT", "SELL_SHORT"};
    return kOpening;
}

const Json* find_key(const Json& signal, const char* key) {
    auto it = signal.find(key);
    if (it != signal.end() && !it->is_null()) return &*it;
    auto extra = signal.find("extra_data");
    if (extra != signal.end() && extra->is_object()) {
        auto inner = extra->find(key);
        if (inner != extra->end() && !inner->is_null()) return &*inner;
    }
    return nullptr;
}

Json recovery_entry(const Json& signal) {
    Json e = Json::object();
    e["id"] = signal.value("id", Json(nullptr));
    e["symbol"] = signal.value("symbol", Json(nullptr));
    e["action"] = signal.value("action", Json(nullptr));
    Json entry_price = nullptr;
    for (const char* key : {"entry_price", "current_price", "execution_price", "price"}) {
        auto it = signal.find(key);
        if (it != signal.end() && it->is_number() && it->get<double>() != 0.0) {
            entry_price = *it;
            break;
        }
    }
    e["entry_price"] = entry_price;
    const Json* pct = find_key(signal, "capital_pct");
    e["capital_pct"] = pct ? *pct : Json(nullptr);
    return e;
}

bool signal_known_to(Call& call, long long id) {
    for (const Signal& s : call.state.signals) {
        if (s.id() == id && (s.target == call.who.token || s.target == call.client().master_token)) return true;
    }
    if (const auto& o = call.client().recovery_override; o && o->is_object()) {
        auto it = o->find("active_buy_signals");
        if (it != o->end() && it->is_array()) {
            for (const Json& e : *it) {
                if (e.is_object() && e.value("id", Json(nullptr)) == Json(id)) return true;
            }
        }
    }
    return false;
}

void check_legacy_report(Call& call) {
    check_enum(call, call.body, "action",
               {"BUY", "SELL", "UPDATE_STOP", "CANCEL_STOP", "CLOSE_POSITION", "CLOSE_ALL"});
    check_iso_utc(call, call.body, "timestamp");
}

}  // namespace

Reply handle_get_pending_signals(Call& call) {
    Reply r;
    r.body["signals"] = Json::array();
    for (const Signal* s : call.state.offered(call.who, call.now(), false)) r.body["signals"].push_back(s->body);
    r.body["count"] = r.body["signals"].size();
    return r;
}

Reply handle_mark_signal_processed(Call& call) {
    check_keys(call, call.body, {{"signal_id", kInteger}});
    if (call.failed()) return call.bad_request();
    const long long id = call.body["signal_id"].get<long long>();
    if (!signal_known_to(call, id))
        call.violation("unknown_signal", "signal_id",
                       "signal " + std::to_string(id) + " was never queued for this token", Severity::warning);
    const bool already = !call.state.marks[call.who.token].insert(id).second;
    call.record("marks", Json{{"signal_id", id}, {"already_marked", already}});
    Reply r;
    r.body["status"] = "ok";
    r.body["signal_id"] = id;
    r.body["already_marked"] = already;
    return r;
}

Reply handle_signal_recovery_data(Call& call) {
    Client& c = call.client();
    Reply r;
    r.body["session_start_balance"] = c.session_start_balance ? Json(*c.session_start_balance) : Json(nullptr);
    Json active = Json::array();
    for (const Signal* s : call.state.offered(call.who, call.now(), false)) {
        if (!s->body.is_object()) continue;
        const std::string action = to_upper(string_or(s->body, "action", ""));
        if (opening_actions().count(action)) active.push_back(recovery_entry(s->body));
    }
    r.body["active_buy_signals"] = active;
    if (c.recovery_override && c.recovery_override->is_object()) {
        for (auto it = c.recovery_override->begin(); it != c.recovery_override->end(); ++it)
            r.body[it.key()] = it.value();
    }
    return r;
}

Reply handle_get_latest_signal(Call& call) {
    Client& c = call.client();
    Reply r;
    r.body["trading_paused"] = c.trading_paused;
    r.body["signal"] = nullptr;
    if (c.trading_paused) return r;
    // The newest released legacy signal; once this token marked it there is none until a newer one.
    const Signal* latest = nullptr;
    for (const Signal& s : call.state.signals) {
        if (!s.legacy || s.release_at > call.now()) continue;
        if (s.target == call.who.token || s.target == c.master_token) latest = &s;
    }
    if (!latest) return r;
    auto marks = call.state.marks.find(call.who.token);
    auto id = latest->id();
    if (id && marks != call.state.marks.end() && marks->second.count(*id)) return r;
    r.body["signal"] = latest->body;
    return r;
}

Reply handle_report_trade(Call& call) {
    check_keys(call, call.body,
               {{"token", kString}, {"signal_id", kInteger | kNull}, {"symbol", kString | kNull},
                {"action", kString | kNull}, {"quantity", kNumber | kNull}, {"executed", kBool},
                {"execution_price", kNumber | kNull}, {"order_id", kString | kInteger | kNull},
                {"timestamp", kString}, {"error", kString | kNull}});
    check_legacy_report(call);
    if (call.failed()) return call.bad_request();
    const bool executed = call.body["executed"].get<bool>();
    if (executed && !call.body["error"].is_null())
        call.violation("mismatch", "error", "a successful trade report carries error null", Severity::warning);
    if (!executed && call.body["error"].is_null())
        call.violation("mismatch", "error", "a failed trade report carries the execution's message",
                       Severity::warning);
    call.record("trades");
    Reply r;
    r.body["status"] = "ok";
    return r;
}

Reply handle_report_failed_trade(Call& call) {
    check_keys(call, call.body,
               {{"token", kString}, {"signal_id", kInteger | kNull}, {"symbol", kString | kNull},
                {"action", kString | kNull}, {"executed", kBool}, {"reason", kString}, {"timestamp", kString}});
    check_legacy_report(call);
    if (call.failed()) return call.bad_request();
    if (call.body["executed"].get<bool>())
        call.violation("unknown_value", "executed", "a failed-trade report carries executed false", Severity::warning);
    call.record("failed_trades");
    Reply r;
    r.body["status"] = "ok";
    return r;
}

}  // namespace tandrel::sim
