#include "chaos/fault_kinds.h"

#include <signal.h>

#include <fmt/format.h>

namespace tandrel::chaos {

namespace {

using tools::Json;

int draw_int(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

template <typename T>
const T& draw_of(std::mt19937& rng, const std::vector<T>& items) {
    return items[static_cast<std::size_t>(draw_int(rng, 0, static_cast<int>(items.size()) - 1))];
}

double scaled(const FaultContext& c, double seconds) { return seconds * c.time_scale; }

// The client ids of the client's live TWS connections (empty when TWS is down or none is up).
std::vector<int> connected_client_ids(FaultContext& c) {
    std::vector<int> ids;
    if (!c.session.tws_running()) return ids;
    for (const Json& conn : c.session.tws().control().get_ok("/connections")) {
        if (conn.value("state", "") == "connected" && conn.value("client_id", -1) >= 0)
            ids.push_back(conn.value("client_id", -1));
    }
    return ids;
}

InjectedFault nothing(const std::string& why) { return InjectedFault{why, {}, 0.0, ""}; }

// --- TWS

InjectedFault tws_drop(FaultContext& c, std::mt19937& rng) {
    const auto ids = connected_client_ids(c);
    if (ids.empty()) return nothing("TWS drop: no connection of the client to drop");
    const int id = draw_of(rng, ids);
    const Json r = c.session.tws().control().post_ok("/faults/drop", Json{{"client_id", id}});
    return InjectedFault{fmt::format("TWS drops the connection of client id {} ({} closed)", id, r.value("dropped", 0)),
                         {}, 0.0, ""};
}

InjectedFault tws_stall(FaultContext& c, std::mt19937& rng) {
    const auto ids = connected_client_ids(c);
    if (ids.empty()) return nothing("TWS stall: no connection of the client to stall");
    const int id = draw_of(rng, ids);
    const double seconds = scaled(c, draw_int(rng, 3, 12));
    c.session.tws().control().post_ok("/faults/stall", Json{{"client_id", id}, {"enabled", true}});
    auto& session = c.session;
    return InjectedFault{fmt::format("TWS stalls the connection of client id {} for {:.1f} s", id, seconds),
                         [&session, id] {
                             if (session.tws_running())
                                 session.tws().control().post_ok("/faults/stall", Json{{"client_id", id}, {"enabled", false}});
                         },
                         seconds, fmt::format("TWS resumes client id {}", id)};
}

InjectedFault tws_reject_next(FaultContext& c, std::mt19937&) {
    if (!c.session.tws_running()) return nothing("TWS rejection: TWS is down");
    c.session.tws().control().post_ok("/faults/reject", Json{{"next", 1}, {"reason", "chaos rejection"}});
    auto& session = c.session;
    return InjectedFault{"TWS rejects the next order (error 201)",
                         [&session] {
                             if (session.tws_running()) session.tws().control().post_ok("/faults/reject", Json{{"next", 0}});
                         },
                         std::nullopt, "TWS rejection fault cleared"};
}

InjectedFault fill_delay(FaultContext& c, int ms, const std::string& what) {
    if (!c.session.tws_running()) return nothing(what + ": TWS is down");
    c.session.tws().control().post_ok("/faults/fill-delay", Json{{"ms", ms}});
    auto& session = c.session;
    return InjectedFault{fmt::format("{}: orders fill {} ms after they are placed", what, ms),
                         [&session] {
                             if (session.tws_running()) session.tws().control().post_ok("/faults/fill-delay", Json{{"ms", 0}});
                         },
                         std::nullopt, "TWS fills at once again"};
}

InjectedFault tws_fill_delay(FaultContext& c, std::mt19937& rng) {
    return fill_delay(c, draw_int(rng, 1500, 8000), "TWS fill delay");
}

// Beyond the client's 30 s wait for an order's fill: the fill comes after the client gave up.
InjectedFault tws_fill_delay_beyond_wait(FaultContext& c, std::mt19937& rng) {
    return fill_delay(c, draw_int(rng, 33000, 38000), "TWS fill delay beyond the client's order wait");
}

InjectedFault tws_partial(FaultContext& c, std::mt19937& rng) {
    if (!c.session.tws_running()) return nothing("TWS partial fill: TWS is down");
    const double ratio = draw_of(rng, std::vector<double>{0.25, 0.5, 0.75});
    c.session.tws().control().post_ok("/faults/partial", Json{{"ratio", ratio}, {"count", 1}});
    auto& session = c.session;
    return InjectedFault{fmt::format("TWS fills only {:.0f} % of the next order (the rest stays working)", ratio * 100),
                         [&session] {
                             if (session.tws_running()) session.tws().control().post_ok("/faults/partial", Json{{"ratio", 1.0}, {"count", 0}});
                         },
                         std::nullopt, "TWS partial-fill fault cleared"};
}

InjectedFault tws_restart(FaultContext& c, std::mt19937& rng) {
    if (!c.session.tws_running()) return nothing("TWS restart: TWS is down already");
    if (c.save_tws_records) c.save_tws_records();
    const Json config = c.session.kill_tws();
    const double seconds = scaled(c, draw_int(rng, 2, 8));
    auto& session = c.session;
    return InjectedFault{fmt::format("TWS killed (SIGKILL); a new one with the same account in {:.1f} s", seconds),
                         [&session, config] { session.restart_tws(config); }, seconds,
                         "TWS started again on the same port with the same account"};
}

InjectedFault tws_ib_link(FaultContext& c, std::mt19937& rng) {
    if (!c.session.tws_running()) return nothing("TWS link to IB: TWS is down");
    const double seconds = scaled(c, draw_int(rng, 3, 15));
    const bool data_lost = draw_int(rng, 0, 1) == 1;
    c.session.tws().control().post_ok("/faults/ib-link", Json{{"state", "lost"}});
    auto& session = c.session;
    return InjectedFault{fmt::format("TWS loses its link to IB's servers (1100) for {:.1f} s", seconds),
                         [&session, data_lost] {
                             if (session.tws_running())
                                 session.tws().control().post_ok("/faults/ib-link",
                                                                 Json{{"state", "restored"}, {"data_lost", data_lost}});
                         },
                         seconds, data_lost ? "TWS's link to IB is back, data lost (1101)" : "TWS's link to IB is back (1102)"};
}

InjectedFault tws_port_reset(FaultContext& c, std::mt19937&) {
    if (!c.session.tws_running()) return nothing("TWS port reset: TWS is down");
    c.session.tws().control().post_ok("/faults/port-reset", Json::object());
    return InjectedFault{"TWS resets its socket port (1300) and closes every API connection", {}, 0.0, ""};
}

// Notices TWS sends without an order id: market data farms and the like (informational).
InjectedFault tws_notices(FaultContext& c, std::mt19937& rng) {
    const auto ids = connected_client_ids(c);
    if (ids.empty()) return nothing("TWS notices: no connection of the client");
    const int code = draw_of(rng, std::vector<int>{2103, 2105, 2157, 2108, 2109, 10311});
    for (const int id : ids)
        c.session.tws().control().post_ok("/notices", Json{{"client_id", id}, {"code", code}});
    return InjectedFault{fmt::format("TWS sends notice {} to every connection of the client", code), {}, 0.0, ""};
}

// --- the signal server

const std::vector<std::string>& client_endpoints() {
    static const std::vector<std::string> endpoints = {
        "/api/get_pending_signals", "/api/report_execution", "/api/mark_signal_processed", "/api/sync_positions",
        "/api/update_balance",      "/api/heartbeat",        "/api/notify_client"};
    return endpoints;
}

InjectedFault server_fault(FaultContext& c, Json fault, const std::string& what) {
    const Json r = c.session.server().control().post_ok("/faults", fault);
    long long id = r.contains("ids") && r["ids"].is_array() && !r["ids"].empty() ? r["ids"][0].get<long long>() : -1;
    auto& session = c.session;
    return InjectedFault{what,
                         [&session, id] {
                             if (id >= 0) session.server().control().del("/faults/" + std::to_string(id));
                         },
                         std::nullopt, "server fault cleared"};
}

InjectedFault server_status(FaultContext& c, std::mt19937& rng) {
    const std::string endpoint = draw_of(rng, client_endpoints());
    const int status = draw_of(rng, std::vector<int>{500, 502, 503});
    const int times = draw_int(rng, 1, 3);
    return server_fault(c, Json{{"endpoint", endpoint}, {"kind", "status"}, {"status", status}, {"times", times}},
                        fmt::format("server answers {} to the next {} call(s) of {} (unprocessed)", status, times, endpoint));
}

InjectedFault server_delay(FaultContext& c, std::mt19937& rng) {
    const std::string endpoint = draw_of(rng, client_endpoints());
    const int ms = draw_int(rng, 11000, 13000);
    return server_fault(c, Json{{"endpoint", endpoint}, {"kind", "delay"}, {"delay_ms", ms}, {"times", 1}},
                        fmt::format("server answers the next call of {} after {} ms (past the client's time-out)", endpoint, ms));
}

InjectedFault server_drop(FaultContext& c, std::mt19937& rng) {
    const std::string endpoint = draw_of(rng, client_endpoints());
    return server_fault(c, Json{{"endpoint", endpoint}, {"kind", "drop"}, {"process", false}, {"times", 2}},
                        "server closes the next 2 connections of " + endpoint + " without doing anything");
}

InjectedFault server_answer_lost(FaultContext& c, std::mt19937& rng) {
    const std::string endpoint = draw_of(rng, std::vector<std::string>{"/api/report_execution", "/api/mark_signal_processed",
                                                                     "/api/sync_positions", "/api/notify_client"});
    return server_fault(c, Json{{"endpoint", endpoint}, {"kind", "drop"}, {"process", true}, {"partial", true}, {"times", 2}},
                        "server does the next 2 calls of " + endpoint + " but their answers are lost");
}

InjectedFault server_truncated(FaultContext& c, std::mt19937& rng) {
    const std::string endpoint = draw_of(rng, client_endpoints());
    return server_fault(c, Json{{"endpoint", endpoint}, {"kind", "truncated"}, {"times", 2}},
                        "server does the next 2 calls of " + endpoint + " and cuts their answers short");
}

InjectedFault server_restart(FaultContext& c, std::mt19937&) {
    c.session.server().control().post_ok("/restart", Json::object());
    return InjectedFault{"the server restarts: every open connection is closed, its data kept", {}, 0.0, ""};
}

InjectedFault server_unreachable(FaultContext& c, std::mt19937& rng) {
    const double seconds = scaled(c, draw_int(rng, 6, 20));
    c.session.set_server_reachable(false);
    auto& session = c.session;
    return InjectedFault{fmt::format("the server is unreachable for {:.1f} s (connection refused)", seconds),
                         [&session] { session.set_server_reachable(true); }, seconds, "the server is reachable again"};
}

// --- the client

InjectedFault client_kill(FaultContext& c, std::mt19937& rng) {
    auto& session = c.session;
    if (!session.client().running()) return nothing("client kill: the client is not running");
    session.client().kill_now();
    const double seconds = scaled(c, draw_int(rng, 1, 4));
    return InjectedFault{fmt::format("client killed (SIGKILL); started again on the same data folder in {:.1f} s", seconds),
                         [&session] { session.start_client(); }, seconds, "client started again (start menu: 1)", true};
}

}  // namespace

const std::vector<FaultKind>& fault_kinds() {
    // Whether the client survives a kind today comes from chaos sessions run by hand with every
    // kind (seeds 1, 2, 3, 5, 7, 9, 11, 13, 21, 22) and from the SIGKILL campaign (client-kill
    // alone, 30 signals, a kill in every wave). Every kind passes them now: the client reconnects
    // to TWS after tws-drop, tws-restart and tws-port-reset and trades on; a fill after the 30 s
    // wait, or a partial fill whose remainder it cancels at the bound, is reported once with what
    // TWS filled; a report or a mark the server did not take is sent again; a restart (client-kill,
    // also while the server is unreachable) settles every journalled order by its reference and
    // executes nothing twice. During tws-ib-link every signal fails "Not connected" until the link
    // is back, is reported once and runs at the next poll after it.
    static const std::vector<FaultKind> kinds = {
        {"tws-drop", "TWS closes one of the client's connections", true, tws_drop},
        {"tws-stall", "TWS stops reading and writing one of the client's connections for a while", true, tws_stall},
        {"tws-reject", "TWS rejects the next order (error 201)", true, tws_reject_next},
        {"tws-fill-delay", "orders fill 1.5 to 8 s after they are placed", true, tws_fill_delay},
        {"tws-fill-delay-beyond-wait", "orders fill 33 to 38 s after they are placed (the client waits 30 s)", true,
         tws_fill_delay_beyond_wait},
        {"tws-partial", "the next order fills only in part; the rest stays working", true, tws_partial},
        {"tws-restart", "TWS is killed and a new one starts on the same port with the same account", true, tws_restart},
        {"tws-ib-link", "TWS loses its link to IB's servers (1100) and gets it back (1101 or 1102)", true, tws_ib_link},
        {"tws-port-reset", "TWS resets its API port (1300) and closes every connection", true, tws_port_reset},
        {"tws-notices", "TWS sends informational notices (farms, 2103/2105/2108/2109/2157/10311)", true, tws_notices},
        {"server-status", "the server answers 500/502/503 without doing the call", true, server_status},
        {"server-delay", "the server answers after the client's time-out", true, server_delay},
        {"server-drop", "the server closes the connection without doing the call", true, server_drop},
        {"server-answer-lost", "the server does the call, the answer is lost", true, server_answer_lost},
        {"server-truncated", "the server does the call and cuts its answer short", true, server_truncated},
        {"server-restart", "the server closes every open connection, as a restart does", true, server_restart},
        {"server-unreachable", "nothing listens on the server's address for a while", true, server_unreachable},
        {"client-kill", "the client is killed (SIGKILL) and started again on the same data folder", true, client_kill},
    };
    return kinds;
}

std::optional<std::size_t> fault_kind_index(const std::string& name) {
    const auto& kinds = fault_kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].name == name) return i;
    return std::nullopt;
}

std::vector<std::size_t> surviving_fault_kinds() {
    std::vector<std::size_t> out;
    const auto& kinds = fault_kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].survived_today) out.push_back(i);
    return out;
}

}  // namespace tandrel::chaos
