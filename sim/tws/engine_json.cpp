// What the control API reads back: orders as received, executions, accounts and quotes.
#include "engine.h"
#include "history.h"

namespace tandrel::sim::tws {

namespace {

using ojson = nlohmann::ordered_json;

ojson num_or_null(double v) { return is_unset(v) ? ojson(nullptr) : ojson(v); }

ojson typed_order(const OrderTicket& t) {
    ojson o;
    o["orderId"] = t.order_id;
    o["conId"] = t.contract.con_id;
    o["symbol"] = t.contract.symbol;
    o["secType"] = t.contract.sec_type;
    o["exchange"] = t.contract.exchange;
    o["primaryExch"] = t.contract.primary_exchange;
    o["currency"] = t.contract.currency;
    o["action"] = t.action;
    o["totalQuantity"] = num_or_null(t.total_quantity);
    o["orderType"] = t.order_type;
    o["lmtPrice"] = num_or_null(t.lmt_price);
    o["auxPrice"] = num_or_null(t.aux_price);
    o["tif"] = t.tif;
    o["ocaGroup"] = t.oca_group;
    o["account"] = t.account;
    o["orderRef"] = t.order_ref;
    o["transmit"] = t.transmit;
    o["parentId"] = t.parent_id;
    o["outsideRth"] = t.outside_rth;
    o["trailStopPrice"] = num_or_null(t.trail_stop_price);
    o["trailingPercent"] = num_or_null(t.trailing_percent);
    o["cashQty"] = num_or_null(t.cash_qty);
    o["whatIf"] = t.what_if;
    return o;
}

ojson order_state(const SimOrder& o) {
    ojson s;
    s["status"] = o.status;
    s["filled"] = o.filled;
    s["remaining"] = o.remaining();
    s["quantity"] = o.quantity;
    s["avg_fill_price"] = o.avg_fill_price;
    s["perm_id"] = o.perm_id;
    s["account"] = o.account;
    s["active"] = o.active();
    if (!is_unset(o.trail_stop)) s["trail_stop"] = o.trail_stop;
    return s;
}

}  // namespace

nlohmann::ordered_json Engine::orders_json(std::optional<int> client_id) const {
    ojson list = ojson::array();
    for (const ReceivedOrder& r : received_) {
        if (client_id && *client_id != r.client_id) continue;
        ojson j;
        j["seq"] = r.seq;
        j["connection"] = r.connection;
        j["client_id"] = r.client_id;
        j["server_version"] = r.server_version;
        j["time"] = utc_date_time(r.time_unix);
        j["order_id"] = r.ticket.order_id;
        j["outcome"] = r.outcome;
        j["order"] = typed_order(r.ticket);
        j["fields"] = r.ticket.raw;
        ojson decoded = ojson::array();
        for (const NamedField& f : r.ticket.fields)
            decoded.push_back(ojson{{"name", f.name}, {"kind", field_kind_name(f.kind)}, {"value", f.raw}});
        j["decoded"] = std::move(decoded);
        for (const SimOrder& o : orders_.orders()) {
            if (o.client_id == r.client_id && o.ticket.order_id == r.ticket.order_id) j["state"] = order_state(o);
        }
        list.push_back(std::move(j));
    }
    return list;
}

nlohmann::ordered_json Engine::executions_json() const {
    ojson list = ojson::array();
    for (const Execution& e : orders_.executions()) {
        list.push_back(ojson{{"exec_id", e.exec_id},
                             {"time", utc_date_time(e.time_unix)},
                             {"account", e.account},
                             {"symbol", e.symbol},
                             {"side", e.side},
                             {"shares", e.shares},
                             {"price", e.price},
                             {"cum_qty", e.cum_qty},
                             {"avg_price", e.avg_price},
                             {"order_id", e.order_id},
                             {"client_id", e.client_id},
                             {"perm_id", e.perm_id},
                             {"commission", e.commission},
                             {"realized_pnl", num_or_null(e.realized)}});
    }
    return list;
}

nlohmann::ordered_json Engine::accounts_json() const {
    ojson list = ojson::array();
    for (const auto& [id, account] : accounts_) {
        const AccountFigures f = compute_figures(account, market_, cfg_.buying_power_multiplier);
        ojson positions = ojson::array();
        for (const Holding& h : account.holdings())
            positions.push_back(ojson{{"symbol", h.symbol},
                                      {"quantity", h.quantity},
                                      {"avg_cost", h.avg_cost},
                                      {"realized_pnl", h.realized}});
        ojson values;
        for (const ValueRow& row : summary_rows(account, f,
                                                "NetLiquidation,TotalCashValue,BuyingPower,EquityWithLoanValue,"
                                                "GrossPositionValue,InitMarginReq,MaintMarginReq,AvailableFunds,"
                                                "ExcessLiquidity,$LEDGER"))
            values[row.tag] = row.value;
        ojson overrides = ojson::object();
        for (const auto& [tag, value] : account.overrides()) overrides[tag] = value;
        list.push_back(ojson{{"id", id},
                             {"cash", account.cash()},
                             {"positions", std::move(positions)},
                             {"values", std::move(values)},
                             {"overrides", std::move(overrides)}});
    }
    return list;
}

nlohmann::ordered_json Engine::market_json() const {
    ojson list = ojson::array();
    for (const auto& symbol : market_.symbols()) {
        const Instrument* ins = market_.find(symbol);
        const Quote& q = ins->quote;
        list.push_back(ojson{{"symbol", symbol},
                             {"con_id", ins->info.con_id},
                             {"bid", q.bid},
                             {"ask", q.ask},
                             {"last", q.last},
                             {"close", q.close},
                             {"high", q.high},
                             {"low", q.low},
                             {"volume", q.volume},
                             {"ticks", ticks_for(*ins)},
                             {"live_data", ins->info.live_data}});
    }
    return list;
}

}  // namespace tandrel::sim::tws
