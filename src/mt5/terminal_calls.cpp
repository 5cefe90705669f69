// The terminal's calls, typed: arguments by the package's names, answers read into records.
#include <cmath>

#include "mt5/terminal_client.h"
#include "platform/log.h"
#include "mt5/terminal_log.h"

namespace tandrel::mt5 {

namespace {


void log_problems(const char* name, const Problems& problems) {
    // One line per answer: a catalogue of thousands of symbols could repeat the same problem.
    if (problems.empty()) return;
    log()->warn("[MT5] {}: {} field(s) unreadable, defaults used (first: {})", name, problems.size(), problems.front());
}

nlohmann::json filter_args(const TicketFilter& f) {
    nlohmann::json args = nlohmann::json::object();
    if (!f.symbol.empty()) args["symbol"] = f.symbol;
    if (!f.group.empty()) args["group"] = f.group;
    if (f.ticket) args["ticket"] = *f.ticket;
    return args;
}

nlohmann::json history_args(const HistoryQuery& q) {
    nlohmann::json args = nlohmann::json::object();
    if (q.ticket) args["ticket"] = *q.ticket;
    else if (q.position) args["position"] = *q.position;
    else {
        args["date_from"] = q.date_from;
        args["date_to"] = q.date_to;
        if (!q.group.empty()) args["group"] = q.group;
    }
    return args;
}

// last_error codes after which the package may have handed the request over: the answer, not
// the request, went missing.
bool maybe_delivered(int code) { return code == -10002 || code == -10005 || code == -10000; }

}  // namespace

template <class T, class Read>
CallResult<T> TerminalClient::one(const char* name, nlohmann::json args, Read read) {
    Raw raw = call(name, std::move(args), settings_.call_timeout);
    CallResult<T> out{std::nullopt, raw.failure, raw.last_error, raw.detail};
    if (raw.failure != CallFailure::none) return out;
    if (raw.result.is_null()) {
        out.failure = CallFailure::terminal_error;
        return out;
    }
    Problems problems;
    out.value = read(raw.result, problems);
    log_problems(name, problems);
    return out;
}

template <class T, class Read>
CallResult<std::vector<T>> TerminalClient::many(const char* name, nlohmann::json args, Read read) {
    Raw raw = call(name, std::move(args), settings_.call_timeout);
    CallResult<std::vector<T>> out{std::nullopt, raw.failure, raw.last_error, raw.detail};
    if (raw.failure != CallFailure::none) return out;
    if (!raw.result.is_array()) {
        if (raw.result.is_null()) {
            out.failure = CallFailure::terminal_error;
        } else {
            out.failure = CallFailure::bad_answer;
            out.detail = std::string(name) + " did not answer a list";
            log()->warn("[MT5] {}", out.detail);
        }
        return out;
    }
    Problems problems;
    std::vector<T> items;
    items.reserve(raw.result.size());
    for (const auto& item : raw.result) items.push_back(read(item, problems));
    log_problems(name, problems);
    out.value = std::move(items);
    return out;
}

namespace {

bool read_flag(const nlohmann::json& j, Problems& problems) {
    if (j.is_boolean()) return j.get<bool>();
    problems.push_back("answer: not a boolean");
    return false;
}

}  // namespace

CallResult<bool> TerminalClient::initialize(const InitializeArgs& a) {
    nlohmann::json args = nlohmann::json::object();
    if (!a.path.empty()) args["path"] = a.path;
    if (a.timeout) args["timeout"] = *a.timeout;
    if (a.login) args["login"] = *a.login;
    if (!a.password.empty()) args["password"] = a.password;
    if (!a.server.empty()) args["server"] = a.server;
    const auto timeout = std::chrono::milliseconds(a.timeout.value_or(60000)) + settings_.initialize_margin;
    Raw raw = call("initialize", std::move(args), timeout);
    CallResult<bool> out{std::nullopt, raw.failure, raw.last_error, raw.detail};
    if (raw.failure == CallFailure::none) {
        Problems problems;
        out.value = read_flag(raw.result, problems);
        log_problems("initialize", problems);
        if (!*out.value) out.failure = CallFailure::terminal_error;
    }
    return out;
}

CallResult<bool> TerminalClient::shutdown() {
    Raw raw = call("shutdown", nlohmann::json::object(), settings_.call_timeout);
    // The package's shutdown answers None: that is its success.
    if (raw.failure == CallFailure::terminal_error && raw.result.is_null()) return CallResult<bool>{true, CallFailure::none, {}, ""};
    CallResult<bool> out{std::nullopt, raw.failure, raw.last_error, raw.detail};
    if (raw.failure == CallFailure::none) out.value = true;
    return out;
}

CallResult<LastError> TerminalClient::last_error() {
    return one<LastError>("last_error", nlohmann::json::object(), read_last_error);
}

CallResult<AccountInfo> TerminalClient::account_info() {
    return one<AccountInfo>("account_info", nlohmann::json::object(), read_account_info);
}

CallResult<SymbolInfo> TerminalClient::symbol_info(const std::string& symbol) {
    return one<SymbolInfo>("symbol_info", {{"symbol", symbol}}, read_symbol_info);
}

CallResult<Tick> TerminalClient::symbol_info_tick(const std::string& symbol) {
    return one<Tick>("symbol_info_tick", {{"symbol", symbol}}, read_tick);
}

CallResult<bool> TerminalClient::symbol_select(const std::string& symbol, bool enable) {
    Raw raw = call("symbol_select", {{"symbol", symbol}, {"enable", enable}}, settings_.call_timeout);
    CallResult<bool> out{std::nullopt, raw.failure, raw.last_error, raw.detail};
    if (raw.failure == CallFailure::none) {
        Problems problems;
        out.value = read_flag(raw.result, problems);
        log_problems("symbol_select", problems);
    }
    return out;
}

CallResult<std::vector<SymbolInfo>> TerminalClient::symbols_get(const std::string& group) {
    nlohmann::json args = nlohmann::json::object();
    if (!group.empty()) args["group"] = group;
    return many<SymbolInfo>("symbols_get", std::move(args), read_symbol_info);
}

CallResult<std::vector<Position>> TerminalClient::positions_get(const TicketFilter& filter) {
    return many<Position>("positions_get", filter_args(filter), read_position);
}

CallResult<std::vector<Order>> TerminalClient::orders_get(const TicketFilter& filter) {
    return many<Order>("orders_get", filter_args(filter), read_order);
}

CallResult<std::vector<Deal>> TerminalClient::history_deals_get(const HistoryQuery& query) {
    return many<Deal>("history_deals_get", history_args(query), read_deal);
}

CallResult<std::vector<Order>> TerminalClient::history_orders_get(const HistoryQuery& query) {
    return many<Order>("history_orders_get", history_args(query), read_order);
}

CallResult<std::vector<Rate>> TerminalClient::copy_rates_from_pos(const std::string& symbol, int timeframe,
                                                                  long long start_pos, long long count) {
    return many<Rate>("copy_rates_from_pos",
                      {{"symbol", symbol}, {"timeframe", timeframe}, {"start_pos", start_pos}, {"count", count}},
                      read_rate);
}

CallResult<OrderCheckResult> TerminalClient::order_check(const TradeRequest& request) {
    return one<OrderCheckResult>("order_check", {{"request", to_json(request)}}, read_order_check_result);
}

OrderSendOutcome TerminalClient::order_send(const TradeRequest& request) {
    Raw raw = call("order_send", {{"request", to_json(request)}}, settings_.call_timeout);
    OrderSendOutcome out;
    out.failure = raw.failure;
    out.last_error = raw.last_error;
    out.detail = raw.detail;
    switch (raw.failure) {
        case CallFailure::none:
            if (raw.result.is_object()) {
                Problems problems;
                out.result = read_order_send_result(raw.result, problems);
                log_problems("order_send", problems);
                // An answer whose return code cannot be read says nothing about the order's fate.
                out.status = problems.empty() || (raw.result.contains("retcode") && raw.result["retcode"].is_number_integer())
                                 ? SendStatus::answered
                                 : SendStatus::outcome_unknown;
            } else {
                out.failure = CallFailure::bad_answer;
                out.status = SendStatus::outcome_unknown;
                out.detail = "order_send answered no result";
            }
            break;
        case CallFailure::terminal_error:
            out.status = maybe_delivered(raw.last_error.code) ? SendStatus::outcome_unknown : SendStatus::not_sent;
            break;
        case CallFailure::refused:
        case CallFailure::bridge_unavailable:
            out.status = SendStatus::not_sent;
            break;
        case CallFailure::bridge_died:
            out.status = raw.written ? SendStatus::outcome_unknown : SendStatus::not_sent;
            break;
        case CallFailure::package_error:
        case CallFailure::timed_out:
        case CallFailure::bad_answer:
            out.status = SendStatus::outcome_unknown;
            break;
    }
    if (out.status == SendStatus::outcome_unknown) {
        log()->error("[MT5] order_send {} {} {}: outcome unknown ({}); not sent again", request.symbol, request.type,
                     request.volume, out.detail);
    }
    return out;
}

}  // namespace tandrel::mt5
