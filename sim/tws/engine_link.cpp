// TWS's own link to IB's servers (1100 / 1101 / 1102), the socket port reset (1300), message
// and historical data pacing (100, 162) and the behaviour settings the control API changes.
#include <fmt/format.h>

#include "engine.h"
#include "messages.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "protocol.h"
#include "requests.h"

namespace tandrel::sim::tws {

void Engine::ib_link_lost() {
    if (!ib_link_up_) return;
    ib_link_up_ = false;
    for (const auto& [id, link] : links_)
        link->send(msg_error(link->server_version(), err::no_valid_id, err::ib_link_lost, err::ib_link_lost_text));
}

void Engine::ib_link_restored(bool data_lost) {
    if (ib_link_up_) return;
    ib_link_up_ = true;
    for (const auto& [id, link] : links_) {
        link->send(data_lost ? msg_error(link->server_version(), err::no_valid_id, err::ib_link_restored_data_lost,
                                         err::ib_link_restored_data_lost_text)
                             : msg_error(link->server_version(), err::no_valid_id, err::ib_link_restored_data_kept,
                                         err::ib_link_restored_data_kept_text));
    }
    if (data_lost) {
        // The client has to subscribe again: nothing it asked for before streams any more.
        mkt_subs_.clear();
        position_subs_.clear();
        account_subs_.clear();
        summary_subs_.clear();
    }
    // What the exchange did meanwhile is reported, then what TWS held is transmitted, in the
    // order it came.
    auto reports = std::move(deferred_reports_);
    deferred_reports_.clear();
    for (auto& report : reports) report();
    auto held = std::move(held_while_down_);
    held_while_down_.clear();
    for (const auto& h : held) transmit_held(h);
    orders_.on_timer();
}

void Engine::transmit_held(const HeldRequest& held) {
    if (ClientLink* link = link_by_id(held.link)) {
        dispatch(*link, held.payload);
        return;
    }
    // The client went away meanwhile: the requests are TWS's now and go out all the same; what
    // follows reaches whoever holds the client id by then.
    try {
        wire::FieldReader r(held.payload);
        const int msg_id = r.next_int();
        if (msg_id == in::place_order) {
            ReceivedOrder rec;
            rec.seq = ++received_seq_;
            rec.connection = held.link;
            rec.client_id = held.client_id;
            rec.server_version = held.server_version;
            rec.time_unix = clock_.unix_now();
            rec.ticket = decode_place_order(held.payload, held.server_version);
            rec.outcome = orders_.place(held.client_id, held.link, rec.ticket);
            received_.push_back(std::move(rec));
        } else if (msg_id == in::cancel_order) {
            orders_.cancel(held.client_id, held.link,
                           decode_cancel_order(held.payload, held.server_version).order_id);
        } else if (msg_id == in::req_global_cancel) {
            orders_.global_cancel();
        }
    } catch (const wire::DecodeError& e) {
        platform::get_logger("sim-tws")->info("client {}: a request held while the link was down is unreadable: {}",
                                              held.client_id, e.what());
    }
}

void Engine::announce_port_reset(int new_port) {
    for (const auto& [id, link] : links_)
        link->send(msg_error(link->server_version(), err::no_valid_id, err::socket_port_reset,
                             std::string(err::socket_port_reset_text) + std::to_string(new_port)));
}

std::vector<std::string> Engine::apply_settings(const nlohmann::json& doc) {
    const int old_interval = cfg_.account_update_interval_ms;
    auto problems = apply_settings_json(cfg_, doc);
    if (old_interval != cfg_.account_update_interval_ms && cfg_.account_update_interval_ms == 0)
        flush_account_updates();
    return problems;
}

bool Engine::pace_message(ClientLink& link) {
    const auto verdict = rate_meters_[link.id()].on_message(cfg_.pacing, platform::clock().now_steady());
    switch (verdict.verdict) {
        case MessageRateMeter::Verdict::ok:
        case MessageRateMeter::Verdict::exceeded_quietly:
            return true;
        case MessageRateMeter::Verdict::exceeded:
            link.send(msg_error(link.server_version(), err::no_valid_id, err::max_rate_exceeded,
                                fmt::format("Max rate of messages per second has been exceeded:max={} rec={} (1)",
                                            cfg_.pacing.max_messages_per_second, verdict.received)));
            return true;
        case MessageRateMeter::Verdict::disconnect:
            platform::get_logger("sim-tws")->warn("client {}: more than {} messages per second for {} s; disconnected",
                                                  link.client_id(), cfg_.pacing.max_messages_per_second,
                                                  cfg_.pacing.disconnect_after_seconds);
            link.close();
            return false;
    }
    return true;
}

bool Engine::history_paced(ClientLink& link, int req_id, const HistoryRequestKey& key) {
    const std::string broken = history_pacer_.on_request(cfg_.pacing, key, clock_.now().time_since_epoch().count());
    if (broken.empty()) return false;
    platform::get_logger("sim-tws")->info("client {}: historical request {} refused for pacing ({})",
                                          link.client_id(), req_id, broken);
    link.send(msg_error(link.server_version(), req_id, err::hmds_error, err::history_pacing_text));
    return true;
}

}  // namespace tandrel::sim::tws
