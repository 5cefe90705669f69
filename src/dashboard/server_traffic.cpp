/*
 * Forwards HTTP calls to an inner client and, once the answer is in hand, picks a few fields out
 * of the request body and the answer as facts for the dashboard. get and post_json reduce the URL
 * to its /api/ path and pass it to note, which reports tokens first, then takes the mutex and
 * picks a helper by path. The note_ helpers it calls after that write the shared facts without
 * locking, so they must run under note's lock. Readers get a copy through facts or compare
 * revision numbers. Exceptions thrown while noting are swallowed, so the caller still gets its
 * answer.
 */
#include "dashboard/server_traffic.h"

#include "platform/json_read.h"

namespace tandrel::dashboard {

namespace jr = platform::json_read;
using nlohmann::json;

namespace {

// rfind with position 0 can match only at the start, so a miss does not scan the rest of the path.
bool starts_with(const std::string& path, std::string_view prefix) { return path.rfind(prefix, 0) == 0; }

// Success means an answer with status 200 to 299; a 302 counts as a failure and is noted as "HTTP
// 302". A success resets only the run of consecutive failures: the total and the last failure text
// stay, so last_failure may describe a call older than last_success.
void note_call(CallHealth& health, const platform::HttpResponse& response, platform::WallTime now) {
    const bool ok = response.answered() && response.status >= 200 && response.status < 300;
    ++health.calls;
    health.last_call = now;
    health.last_ok = ok;
    if (ok) {
        health.last_success = now;
        health.consecutive_failures = 0;
        return;
    }
    ++health.failures;
    ++health.consecutive_failures;
    switch (response.error) {
        case platform::HttpErrorKind::timeout: health.last_failure = "time-out"; break;
        case platform::HttpErrorKind::connection: health.last_failure = "no connection"; break;
        case platform::HttpErrorKind::other: health.last_failure = "error"; break;
        case platform::HttpErrorKind::none: health.last_failure = "HTTP " + std::to_string(response.status); break;
    }
}

// Only numbers and short texts of the named keys: whatever else a body holds stays out.
json position_entry(const json& p, const std::string& fallback_broker) {
    json e = json::object();
    e["symbol"] = jr::get_string(p, "symbol");
    e["quantity"] = jr::get_double(p, "quantity");
    e["entry_price"] = jr::get_double(p, "entry_price");
    e["current_price"] = jr::get_double(p, "current_price");
    e["unrealized_pnl"] = jr::get_double(p, "unrealized_pnl");
    std::string broker = jr::get_string(p, "broker");
    // A broker named by the position itself wins over the fallback, which callers take from the
    // enclosing body.
    e["broker"] = broker.empty() ? fallback_broker : broker;
    return e;
}

// Copies numbers and nested objects; strings, booleans, arrays and nulls are dropped. {"a":
// {"cash": 5, "name": "x", "token": 1}} becomes {"a": {"cash": 5}}. The recursion applies the name
// filter at each depth.
json numbers_only(const json& object) {
    json out = json::object();
    if (!object.is_object()) return out;
    for (const auto& [key, value] : object.items()) {
        // Checked before the value's type, so even a numeric value or a whole object under such a
        // name is left out.
        if (key == "token" || key.find("key") != std::string::npos || key.find("password") != std::string::npos) continue;
        if (value.is_number()) out[key] = value;
        if (value.is_object()) out[key] = numbers_only(value);
    }
    return out;
}

}  // namespace

std::string api_path_of(const std::string& url) {
    const std::size_t at = url.find("/api/");
    if (at == std::string::npos) return {};
    const std::size_t end = url.find_first_of("?#", at);
    // substr takes a length, not an end position. For "host/api/poll?id=7", at is 4 and end is 13,
    // so 9 characters remain: "/api/poll".
    return url.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

platform::HttpResponse ServerTraffic::get(const std::string& url, const platform::HttpRequest& request) {
    platform::HttpResponse response = inner_.get(url, request);
    try {
        note(api_path_of(url), nullptr, response);
        // note has released the mutex by now, so the callback may call facts or revision without a
        // deadlock. It stays inside the try so that its exception cannot replace the answer.
        if (on_noted_) on_noted_();
    } catch (...) {
        // A fact that cannot be noted is left out; the call's answer goes back unchanged.
    }
    return response;
}

platform::HttpResponse ServerTraffic::post_json(const std::string& url, const nlohmann::ordered_json& body,
                                                const platform::HttpRequest& request) {
    platform::HttpResponse response = inner_.post_json(url, body, request);
    try {
        // The helpers take the plain json type, hence the round trip through text. The replace
        // handler substitutes invalid UTF-8 where dump would otherwise throw and the call would go
        // unnoted. The inner client has already been given the untouched body.
        const json plain = json::parse(body.dump(-1, ' ', false, json::error_handler_t::replace));
        note(api_path_of(url), &plain, response);
        if (on_noted_) on_noted_();
    } catch (...) {
    }
    return response;
}

// Runs before note takes the mutex, so the callback is not called under the lock.
void ServerTraffic::note_secrets(const std::string& path, const json* body, const platform::HttpResponse& response) {
    if (!secret_seen_) return;
    if (body && body->is_object()) {
        const std::string token = jr::get_string(*body, "token");
        if (!token.empty()) secret_seen_(token);
    }
    // These answers can carry tokens of their own. Only string members at the top level whose name
    // contains "token" are passed on, whatever the status of the answer.
    if (path.rfind("/api/register_client", 0) == 0 || path.rfind("/api/session/", 0) == 0) {
        const json answer = response.json();
        if (!answer.is_object()) return;
        for (const auto& [name, value] : answer.items())
            if (name.find("token") != std::string::npos && value.is_string()) secret_seen_(value.get<std::string>());
    }
}

void ServerTraffic::note(const std::string& path, const json* body, const platform::HttpResponse& response) {
    // A URL without /api/ changes neither the counters nor the revision.
    if (path.empty()) return;
    note_secrets(path, body, response);
    const platform::WallTime now = platform::clock().now_utc();
    const bool delivered = response.answered() && response.status >= 200 && response.status < 300;
    // Guards facts_ and last_report_by_thread_ together. The mutex is not recursive, so the
    // helpers called below must not lock it again.
    std::lock_guard lock(mutex_);
    ++facts_.revision;
    note_call(facts_.all_calls, response, now);
    // The two GET paths are tested before the body check, because get passes a null body and would
    // otherwise stop there.
    if (starts_with(path, "/api/get_pending_signals")) {
        note_call(facts_.polls, response, now);
    } else if (starts_with(path, "/api/get_slave_positions")) {
        // After a failed call the previous view stays, along with its older time.
        if (delivered) note_server_view(response, now);
    } else if (!body || !body->is_object()) {
        return;
    } else if (path == "/api/heartbeat") {
        note_call(facts_.heartbeats, response, now);
        // The positions come from the request, not the answer, so they are updated even when the
        // heartbeat fails.
        note_positions(*body, now);
    } else if (path == "/api/update_balance") {
        note_balance(*body, now);
    } else if (path == "/api/sync_positions") {
        note_positions(*body, now);
        facts_.sync_time = now;
        const json answer = delivered ? response.json() : json();
        // A failed sync sets the counts to null, so those of an earlier sync do not appear beside
        // the new sync_time.
        facts_.sync_counts = answer.is_object() ? json{{"created", jr::get_int(answer, "created")},
                                                       {"updated", jr::get_int(answer, "updated")},
                                                       {"closed", jr::get_int(answer, "closed")}}
                                                 : json();
    } else if (path == "/api/report_execution") {
        note_report(*body, delivered, now);
    } else if (path == "/api/notify_client") {
        note_notice(*body, delivered, now);
    } else if (starts_with(path, "/api/orphan/")) {
        note_orphan(path, *body, now);
    }
}

void ServerTraffic::note_balance(const json& body, platform::WallTime now) {
    const std::optional<double> balance = jr::opt_double(body, "current_balance");
    // Without a balance the whole update is ignored, including its profit figures and broker
    // details.
    if (!balance) return;
    facts_.balance = balance;
    facts_.balance_time = now;
    facts_.brokers_info = numbers_only(jr::get_object(body, "brokers_info"));
    facts_.daily_realized_pnl = jr::opt_double(body, "daily_realized_pnl");
    facts_.daily_realized_pnl_by_broker = numbers_only(jr::get_object(body, "daily_realized_pnl_by_broker"));
    auto& points = facts_.equity;
    // The last point therefore keeps the time at which the value was first seen, while
    // balance_time moves with each update.
    if (!points.empty() && points.back().value == *balance) return;  // a flat stretch needs no new point
    points.push_back({now, *balance});
    if (points.size() > kMaxEquityPoints) {
        // Every other point of the older half goes: the day stays drawn, at a coarser step.
        std::vector<EquityPoint> thinned;
        // With 2001 points half is 1000: indexes 0 to 999 keep their 500 even ones and 1000 to
        // 2000 keep all 1001, leaving 1501. The first and the newest point survive, and the next
        // thinning comes 500 points later.
        const std::size_t half = points.size() / 2;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (i >= half || i % 2 == 0) thinned.push_back(points[i]);
        points = std::move(thinned);
    }
}

void ServerTraffic::note_positions(const json& body, platform::WallTime now) {
    const std::string broker = jr::get_string(body, "broker");
    json positions = json::array();
    for (const json& p : jr::get_array(body, "positions"))
        if (p.is_object()) positions.push_back(position_entry(p, broker));
    // Replaces the list as a whole, so a position missing from the new body disappears.
    facts_.positions = std::move(positions);
    facts_.positions_time = now;
}

void ServerTraffic::note_server_view(const platform::HttpResponse& response, platform::WallTime now) {
    const json answer = response.json();
    // An answer that is not an object leaves the earlier view and its time in place.
    if (!answer.is_object()) return;
    json positions = json::array();
    for (const json& p : jr::get_array(answer, "positions")) {
        if (!p.is_object()) continue;
        json e = position_entry(p, "");
        e["direction"] = jr::get_string(p, "direction", "LONG");
        e["is_orphan"] = jr::get_bool(p, "is_orphan");
        positions.push_back(std::move(e));
    }
    facts_.server_positions = std::move(positions);
    facts_.server_view_time = now;
}

void ServerTraffic::note_report(const json& body, bool delivered, platform::WallTime now) {
    const std::optional<long long> id = jr::opt_int(body, "signal_id");
    if (!id) return;
    ReportFact fact{now, jr::get_bool(body, "success"), delivered, jr::get_string(body, "failure_reason")};
    // A repeated report of a signal overwrites the earlier one. The map is ordered by id, so the
    // limit below drops the lowest id, not the oldest report: with ids 1 to 500 held, adding 501
    // removes 1.
    facts_.reports[*id] = std::move(fact);
    // Remembered even when delivery failed, so the notice that follows can still be linked to its
    // signal.
    last_report_by_thread_[std::this_thread::get_id()] = {*id, jr::get_string(body, "symbol")};
    while (facts_.reports.size() > kMaxReports) facts_.reports.erase(facts_.reports.begin());
}

void ServerTraffic::note_notice(const json& body, bool delivered, platform::WallTime now) {
    NoticeFact notice{now, jr::get_string(body, "notification_type"), jr::get_string(body, "message"), delivered, {}};
    // The poller sends a signal's notice right after its report, on its own thread, and the
    // notice names the symbol; any other notice (a market notice after a limit order) is the
    // client's own.
    const auto it = last_report_by_thread_.find(std::this_thread::get_id());
    if (it != last_report_by_thread_.end()) {
        const auto& [signal_id, symbol] = it->second;
        // An empty symbol would be found in any message, hence the first test. The search runs
        // before the message is shortened below, so a symbol far into the text still counts.
        if (!symbol.empty() && notice.message.find(symbol) != std::string::npos) notice.signal_id = signal_id;
        // The first notice uses up the report whether or not it matched, so a later one on this
        // thread cannot be linked to it. The erase comes last because signal_id and symbol refer
        // into the entry.
        last_report_by_thread_.erase(it);
    }
    if (notice.message.size() > 300) notice.message = notice.message.substr(0, 300) + "...";
    facts_.notices.push_back(std::move(notice));
    while (facts_.notices.size() > kMaxNotices) facts_.notices.pop_front();
}

void ServerTraffic::note_orphan(const std::string& path, const json& body, platform::WallTime now) {
    const std::string symbol = jr::get_string(body, "symbol");
    if (symbol.empty()) return;
    if (path == "/api/orphan/detected") {
        // Creates the entry or refreshes an existing one; a repeated detection keeps steps_taken
        // and last_close_reason.
        OrphanFact& o = facts_.orphans[symbol];
        o.symbol = symbol;
        o.broker = jr::get_string(body, "broker");
        o.direction = jr::get_string(body, "direction");
        o.quantity = jr::get_double(body, "quantity");
        o.entry_price = jr::get_double(body, "entry_price");
        o.detected_at = now;
    } else if (path == "/api/orphan/partial_close") {
        // Uses find rather than the index operator, so a partial close of an unknown symbol does
        // not create a half-filled orphan.
        auto it = facts_.orphans.find(symbol);
        if (it == facts_.orphans.end()) return;
        ++it->second.steps_taken;
        it->second.quantity = jr::get_double(body, "quantity_remaining") - jr::get_double(body, "quantity_closed");
        it->second.last_close_reason = jr::get_string(body, "close_reason");
    } else if (path == "/api/orphan/closed" || path == "/api/orphan/transfer") {
        // Erasing a symbol that is not held does nothing, so a repeated close is harmless.
        facts_.orphans.erase(symbol);
    }
}

// Copies the whole structure under the lock, so its fields belong to the same moment. revision
// lets a reader find out whether that copy is worth making.
ServerTraffic::Facts ServerTraffic::facts() const {
    std::lock_guard lock(mutex_);
    return facts_;
}

std::uint64_t ServerTraffic::revision() const {
    std::lock_guard lock(mutex_);
    return facts_.revision;
}

}  // namespace tandrel::dashboard
