#include "tws/blocking_requests.h"

#include "tws/seconds_text.h"

namespace tandrel::tws {

namespace {

using platform::Duration;

template <typename T>
void set_failure(RequestResult<T>& result, bool answered, bool connected, Duration timeout) {
    if (answered) return;
    result.failure = connected ? "timed out after " + seconds_text(timeout) : "connection lost";
}

}  // namespace

std::optional<std::int64_t> request_current_time(Connection& c, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    const auto before = state.current_time_count();
    c.req_current_time();
    if (!c.pump_until([&] { return state.current_time_count() > before; }, timeout)) {
        return std::nullopt;
    }
    return state.current_time();
}

RequestResult<ContractDetails> request_contract_details(Connection& c, const Contract& contract,
                                                        Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    RequestResult<ContractDetails> result;
    const int id = c.req_contract_details(contract);
    const bool answered = c.pump_until(
        [&] {
            const auto* r = state.contract_details(id);
            return r == nullptr || r->done;
        },
        timeout);
    if (const auto* r = state.contract_details(id)) {
        result.items = r->items;
        result.error = r->error;
    }
    set_failure(result, answered, c.is_connected(), timeout);
    c.forget_contract_details(id);
    return result;
}

RequestResult<Bar> request_historical_data(Connection& c, const Contract& contract,
                                           const request::HistoricalDataRequest& r, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    RequestResult<Bar> result;
    const int id = c.req_historical_data(contract, r);
    const bool answered = c.pump_until(
        [&] {
            const auto* h = state.history(id);
            return h == nullptr || h->done;
        },
        timeout);
    if (const auto* h = state.history(id)) {
        result.items = h->bars;
        result.error = h->error;
    }
    set_failure(result, answered, c.is_connected(), timeout);
    if (!answered && c.is_connected()) {
        c.cancel_historical_data(id);
    } else {
        c.forget_history(id);
    }
    return result;
}

RequestResult<AccountSummaryRow> request_account_summary(Connection& c, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    RequestResult<AccountSummaryRow> result;
    bool answered = true;
    if (!c.account_summary_subscription()) {
        const int id = c.req_account_summary();
        c.set_account_summary_subscription(id);
        answered = c.pump_until([&] { return state.account_summary_end(id); }, timeout);
        for (const auto& e : state.errors_for(id)) {
            if (ends_request(e.code)) result.error = e;
        }
        if (!answered || result.error) c.set_account_summary_subscription(std::nullopt);
    }
    result.items = state.account_summary();
    set_failure(result, answered, c.is_connected(), timeout);
    return result;
}

RequestResult<Ticker> request_market_data_snapshot(Connection& c, const Contract& contract, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    RequestResult<Ticker> result;
    const int id = c.req_mkt_data(contract, "", true, false);
    const bool answered = c.pump_until(
        [&] {
            const Ticker* t = state.ticker(id);
            return t == nullptr || t->snapshotEnd || t->error.has_value();
        },
        timeout);
    if (const Ticker* t = state.ticker(id)) {
        result.items.push_back(*t);
        result.error = t->error;
    }
    set_failure(result, answered, c.is_connected(), timeout);
    c.forget_ticker(id);
    return result;
}

bool request_positions(Connection& c, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    const auto before = state.positions_end_count();
    c.req_positions();
    return c.pump_until([&] { return state.positions_end_count() > before; }, timeout);
}

bool request_open_orders(Connection& c, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    const auto before = state.open_orders_end_count();
    c.req_open_orders();
    return c.pump_until([&] { return state.open_orders_end_count() > before; }, timeout);
}

bool request_all_open_orders(Connection& c, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    const auto before = state.open_orders_end_count();
    c.req_all_open_orders();
    return c.pump_until([&] { return state.open_orders_end_count() > before; }, timeout);
}

bool request_completed_orders(Connection& c, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    const auto before = state.completed_orders_end_count();
    c.req_completed_orders(false);
    return c.pump_until([&] { return state.completed_orders_end_count() > before; }, timeout);
}

bool request_executions(Connection& c, const request::ExecutionFilter& filter, Duration timeout) {
    Connection::DriverGuard guard(c);
    const SessionState& state = c.state();
    const int id = c.req_executions(filter);
    return c.pump_until([&] { return state.executions_end(id); }, timeout);
}

}  // namespace tandrel::tws
