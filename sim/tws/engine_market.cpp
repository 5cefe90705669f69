// Market requests: market data and its type, contract details, historical bars, current time.
#include <algorithm>

#include <fmt/format.h>

#include "engine.h"
#include "history.h"
#include "messages.h"
#include "protocol.h"
#include "requests.h"

namespace tandrel::sim::tws {

const Instrument* Engine::find_stock(const ContractFields& c) {
    if (!c.sec_type.empty() && upper(c.sec_type) != "STK") return nullptr;
    const Instrument* ins = nullptr;
    if (!c.symbol.empty()) ins = market_.find(c.symbol);
    else if (c.con_id != 0) ins = market_.find_con_id(c.con_id);
    if (!ins || ins->info.sec_type != "STK") return nullptr;
    if (c.con_id != 0 && c.con_id != ins->info.con_id) return nullptr;
    if (!c.currency.empty() && upper(c.currency) != ins->info.currency) return nullptr;
    return ins;
}

void Engine::send_ticks(ClientLink& link, const MktSub& sub, const Instrument& ins, bool full) {
    const Quote& q = ins.quote;
    const bool d = sub.delayed;
    const int r = sub.req_id;
    link.send(msg_tick_price(r, d ? tick::delayed_bid : tick::bid, q.bid, q.bid_size, 1));
    link.send(msg_tick_price(r, d ? tick::delayed_ask : tick::ask, q.ask, q.ask_size, 1));
    link.send(msg_tick_price(r, d ? tick::delayed_last : tick::last, q.last, q.last_size, 0));
    link.send(msg_tick_string(r, d ? tick::delayed_last_timestamp : tick::last_timestamp,
                              std::to_string(q.last_time > 0 ? q.last_time : clock_.unix_now())));
    link.send(msg_tick_size(r, d ? tick::delayed_volume : tick::volume, q.volume));
    if (full) {
        link.send(msg_tick_price(r, d ? tick::delayed_high : tick::high, q.high, 0, 0));
        link.send(msg_tick_price(r, d ? tick::delayed_low : tick::low, q.low, 0, 0));
        link.send(msg_tick_price(r, d ? tick::delayed_close : tick::close, q.close, 0, 0));
        link.send(msg_tick_price(r, d ? tick::delayed_open : tick::open, q.open, 0, 0));
    }
}

void Engine::on_mkt_data(ClientLink& link, std::string_view payload) {
    const MktDataRequest req = decode_req_mkt_data(payload, link.server_version());
    const int v = link.server_version();
    const Instrument* ins = find_stock(req.contract);
    if (!ins) {
        link.send(msg_error(v, req.req_id, err::no_security_definition, err::no_security_definition_text));
        return;
    }
    const int wanted = md_type_[link.id()];
    bool delayed = false;
    if (!ins->info.live_data) {
        if (wanted == md_type::live || wanted == md_type::frozen) {
            link.send(msg_error(v, req.req_id, err::not_subscribed,
                                "Requested market data is not subscribed.Delayed market data is available."
                                + ins->info.symbol + " NASDAQ.NMS/TOP/ALL"));
            return;
        }
        delayed = true;
        link.send(msg_error(v, req.req_id, err::delayed_market_data,
                            "Requested market data is not subscribed. Displaying delayed market data."));
    }
    MktSub sub{link.id(), req.req_id, ins->info.symbol, delayed, wanted};
    // Frozen types outside regular hours: the last values, marked frozen, and no stream until
    // the open; during regular hours they stream like live and delayed data.
    sub.frozen = (wanted == md_type::frozen || wanted == md_type::delayed_frozen) && phase() != SessionPhase::regular;
    const int shown = sub.frozen ? (delayed ? md_type::delayed_frozen : md_type::frozen)
                                 : (delayed ? md_type::delayed : md_type::live);
    link.send(msg_market_data_type(req.req_id, shown));
    link.send(msg_tick_req_params(req.req_id, ins->info.min_tick, "9c0001", 3));
    if (ticks_for(*ins)) send_ticks(link, sub, *ins, true);
    if (req.snapshot || req.regulatory_snapshot) {
        link.send(msg_tick_snapshot_end(req.req_id));
        return;
    }
    std::erase_if(mkt_subs_, [&](const MktSub& s) { return s.link == link.id() && s.req_id == req.req_id; });
    mkt_subs_.push_back(sub);
}

void Engine::on_cancel_mkt_data(ClientLink& link, std::string_view payload) {
    const int req_id = decode_single_int(payload);
    std::erase_if(mkt_subs_, [&](const MktSub& s) { return s.link == link.id() && s.req_id == req_id; });
}

void Engine::on_market_data_type(ClientLink& link, std::string_view payload) {
    const int type = decode_single_int(payload);
    if (type < md_type::live || type > md_type::delayed_frozen) {
        link.send(msg_error(link.server_version(), err::no_valid_id, 321,
                            fmt::format("Error validating request.-'bm' : cause - Invalid market data type {}", type)));
        return;
    }
    md_type_[link.id()] = type;
}

void Engine::on_contract_details(ClientLink& link, std::string_view payload) {
    const ContractDetailsRequest req = decode_req_contract_details(payload, link.server_version());
    const Instrument* ins = find_stock(req.contract);
    if (!ins) {
        link.send(msg_error(link.server_version(), req.req_id, err::no_security_definition,
                            err::no_security_definition_text));
        return;
    }
    link.send(msg_contract_data(link.server_version(), req.req_id, *ins));
    link.send(msg_contract_data_end(req.req_id));
}

void Engine::on_historical_data(ClientLink& link, std::string_view payload) {
    const HistoricalRequest req = decode_req_historical_data(payload, link.server_version());
    const int v = link.server_version();
    const Instrument* ins = find_stock(req.contract);
    if (!ins) {
        link.send(msg_error(v, req.req_id, err::no_security_definition, err::no_security_definition_text));
        return;
    }
    HistoryRequestKey key;
    key.contract = ins->info.symbol + "|" + (req.contract.sec_type.empty() ? "STK" : req.contract.sec_type) + "|" +
                   req.contract.exchange + "|" + ins->info.currency;
    key.what_to_show = req.what_to_show;
    key.rest = req.end_date_time + "|" + req.duration + "|" + req.bar_size + "|" + (req.use_rth ? "1" : "0") + "|" +
               std::to_string(req.format_date);
    // IB's pacing rules hold for bars of 30 seconds or less; larger bars are not paced.
    const bool small_bars = req.bar_size.find("sec") != std::string::npos;
    if ((small_bars || !cfg_.pacing.history_small_bars_only) && history_paced(link, req.req_id, key)) return;
    if (market_faults_.history_no_data.count(ins->info.symbol)) {
        link.send(msg_error(v, req.req_id, err::hmds_error,
                            "Historical Market Data Service error message:HMDS query returned no data: " +
                                ins->info.symbol + "@SMART " + req.what_to_show));
        return;
    }
    HistoryRequest h;
    h.end_date_time = req.end_date_time;
    h.duration = req.duration;
    h.bar_size = req.bar_size;
    h.what_to_show = req.what_to_show;
    h.use_rth = req.use_rth;
    h.format_date = req.format_date;
    const HistoryResult result = make_history(*ins, h, cfg_.seed, clock_.unix_now());
    if (!result.ok) {
        link.send(msg_error(v, req.req_id, result.error_code, result.error_text));
        return;
    }
    link.send(msg_historical_data(req.req_id, result.start_text, result.end_text, result.bars));
}

void Engine::on_current_time(ClientLink& link) { link.send(msg_current_time(clock_.unix_now())); }

}  // namespace tandrel::sim::tws
